/*
 * Gives providers a default for file transcription that refuses the call.
 */
#include "features/speech/cloud/stt_provider.h"

STTProvider::~STTProvider() = default;

QCoro::Task<QStringList> STTProvider::transcribeFileBatch(std::function<void(double)>, QString, QString) {
    throw STTStateError(displayName() + QStringLiteral(" does not transcribe files"));
    // Never reached, but it makes this a coroutine, so the error surfaces at co_await.
    co_return {};
}
