#pragma once

#include "core/ai/local_llm_readiness.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class AiProcessingController;

// Gates in front of AI work: whether the chosen processing mode can run it now.

// The local model choice's readiness (the controller the gateway's local route holds); not ready
// (platformUnsupported) without one.
QCoro::Task<LocalLlmReadiness> checkLocalLlmReadiness();
// Completes when local AI is ready; else throws LocalLlmNotReadyException.
QCoro::Task<void> requireLocalLlmReady();
// Tells the user what to do about a readiness that is not ready, while `context` (the screen that
// asked) is still shown; nothing for a ready one or without a context.
void showLocalLlmReadinessToast(QPointer<QObject> context, const LocalLlmReadiness &readiness);
// Completes when `provider` (the route about to be used: "local", "pcc" or a cloud route) can run.
// Throws LLMException "cancelled" when the AI choice or account changed meanwhile,
// "ai_processing_disabled" / "pcc_…" with an error toast, or LocalLlmNotReadyException after its
// toast. With `allowOff`, processing switched off lets work that runs without AI go on. `choice`
// is the registered AI processing choice; without one the work is refused as "ai_processing_disabled".
QCoro::Task<void> requireSelectedAiReady(AiProcessingController *choice, QPointer<QObject> context, QString provider,
                                         bool allowOff = false);
