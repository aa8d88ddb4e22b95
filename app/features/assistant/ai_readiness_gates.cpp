/*
 * Decides whether AI work may start: each require function completes quietly or throws, so a
 * caller continues only on a usable route. requireSelectedAiReady first compares the caller's
 * provider and the controller's state, then asks the local route for its readiness where that is
 * the provider. Because that answer arrives after a wait, account, generation and authorisation
 * are checked again before it is used. Toasts appear only while the context object lives, but the
 * exceptions are thrown either way.
 */
#include "features/assistant/ai_readiness_gates.h"

#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/local_generation_port.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

namespace {

// For a state that moved on meanwhile: the code is "cancelled" and, unlike fail, no toast is
// shown.
LLMException choiceChanged() { return LLMException(QStringLiteral("Processing choice changed"), false, QStringLiteral("cancelled")); }

// Does not return, so code after a call may rely on the condition that was checked. The context
// decides only whether a toast is shown.
[[noreturn]] void fail(const QPointer<QObject> &context, const QString &code) {
    const LLMException error(QStringLiteral("AI processing is not ready"), false, code);
    if (context) {
        QString title = QStringLiteral("Error");
        QString description;
        if (LocalizationManager *l10n = LocalizationManager::current()) {
            const AppLocalizations l = l10n->localizations();
            title = l.error();
            const QString kind = LlmErrorMessageResolver::kindForCode(error.code());
            // A private cloud compute kind gets its own description; any other code gets the text
            // for AI processing being off.
            description = LlmErrorMessageResolver::isPccKind(kind) ? LlmErrorMessageResolver::pccDescriptions(l).value(kind)
                                                                   : l.aiProcessingOffDescription();
        }
        ToastService::showError(title, ToastService::described(description));
    }
    throw error;
}

}  // namespace

QCoro::Task<LocalLlmReadiness> checkLocalLlmReadiness() {
    assistant::LocalGenerationRoute *local = LLMService::localRoute();
    // Having no local route is reported as platformUnsupported, the one reason for which
    // requireSelectedAiReady lets allowOff callers go on.
    if (!local) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::platformUnsupported);
    const LocalLlmReadiness readiness = co_await local->readiness();
    co_return readiness;
}

QCoro::Task<void> requireLocalLlmReady() {
    const LocalLlmReadiness readiness = co_await checkLocalLlmReadiness();
    if (!readiness.isReady) throw LocalLlmNotReadyException(readiness);
}

void showLocalLlmReadinessToast(QPointer<QObject> context, const LocalLlmReadiness &readiness) {
    if (readiness.isReady || !context) return;
    LocalizationManager *l10n = LocalizationManager::current();
    // Handled before the general message because this one names the model; a missing name becomes
    // empty text.
    if (readiness.reason == LocalLlmReadinessReason::customModelAccessLost) {
        const QString name = readiness.customModelName.value_or(QString());
        if (l10n) {
            const AppLocalizations l = l10n->localizations();
            ToastService::showError(l.localAiCustomModelLostAccessTitle(),
                                    ToastService::described(l.localAiCustomModelLostAccessDescription(name)));
        } else {
            ToastService::showError(QStringLiteral("Local AI lost access to your model"),
                                    ToastService::described(QStringLiteral("Rozi lost access to ") + name +
                                                            QStringLiteral(". Open Settings → Speech & AI to remove it and add it again.")));
        }
        return;
    }
    if (l10n) {
        const AppLocalizations l = l10n->localizations();
        ToastService::showError(l.localLlmNotReadyTitle(), ToastService::described(l.localLlmNotReadyDescription()));
    } else {
        ToastService::showError(QStringLiteral("Local AI model not ready"),
                                ToastService::described(QStringLiteral(
                                    "Open Settings → Speech & AI to download a model, or switch to Cloud AI to start the session.")));
    }
}

QCoro::Task<void> requireSelectedAiReady(AiProcessingController *choice, QPointer<QObject> context, QString provider, bool allowOff) {
    // From here on the guarded pointer is used, since the controller may be deleted during the
    // wait below and must then read as null.
    QPointer<AiProcessingController> controller = choice;
    if (!controller) fail(context, QStringLiteral("ai_processing_disabled"));
    const std::optional<QString> uid = controller->uid();
    const quint64 generation = controller->generation();
    // The answer about an account or a choice that changed meanwhile is never used (a controller
    // replaced in the registry was deleted first).
    auto requireCurrent = [controller, uid, generation] {
        if (!controller || controller->uid() != uid || controller->generation() != generation || !controller->isAuthorized())
            throw choiceChanged();
    };
    // A provider that differs from the current setting belongs to an earlier choice. This comes
    // before the allowOff exit, so an outdated provider is refused even there.
    if (provider != Settings::instance().llmAPI()) throw choiceChanged();
    // Off passes before the authorisation check, but only for a known account; without a uid the
    // call goes on to that check.
    if (allowOff && controller->uid() && controller->mode() == AiProcessingMode::Off) co_return;
    if (!controller->isAuthorized()) fail(context, QStringLiteral("ai_processing_disabled"));
    if (provider == QLatin1String("local")) {
        const LocalLlmReadiness readiness = co_await checkLocalLlmReadiness();
        // Must come before readiness is used: if the user switched from local to cloud during the
        // wait, the call ends as cancelled instead of showing a toast about a local model.
        requireCurrent();
        // Where no local model can run at all there is nothing to download: what may go on without
        // AI does, with local AI off, instead of being refused for a model the user cannot get.
        if (!readiness.isReady && allowOff && readiness.reason == LocalLlmReadinessReason::platformUnsupported) {
            logger().i(QStringLiteral("[AiReadiness] Local AI cannot run on this machine; going on without it"));
            co_return;
        }
        if (!readiness.isReady) {
            showLocalLlmReadinessToast(context, readiness);
            // The exception carries the readiness, so the caller can still see the reason after
            // the toast.
            throw LocalLlmNotReadyException(readiness);
        }
        co_return;
    }
    if (provider == QLatin1String("pcc")) {
        // Private Cloud Compute has no counterpart on this platform.
        const QString availability = QStringLiteral("unsupported");
        requireCurrent();
        // Here the code becomes "pcc_unsupported", so this route ends in fail even with allowOff.
        // A provider that is neither "local" nor "pcc" skips both branches and needs only the
        // checks above.
        if (availability != QLatin1String("available")) fail(context, QStringLiteral("pcc_") + availability);
    }
}
