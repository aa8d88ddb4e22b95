// The cloud speech-to-text clients' readers of server messages: Deepgram's streaming messages (and
// the word and duration readers they use) and batch responses, OpenAI's realtime events, xAI's server frames, both whole-file answers, the 24 kHz resampler fed the
// same bytes as audio, and the redaction of error texts. A reader may refuse a
// message only with a std::exception (the client drops it); anything else is a fault. Redacted
// text keeps no URI.
#include "support/quiet_qt.h"

#include "features/speech/cloud/providers/deepgram_response_parser.h"
#include "features/speech/cloud/providers/openai_realtime_messages.h"
#include "features/speech/cloud/providers/xai_provider.h"
#include "features/speech/cloud/stt_redaction.h"
#include "runtime/json_variant.h"

#include <QString>

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const DeepgramMessage message = parseDeepgramMessage(bytes);
        if (message.kind == DeepgramMessage::Kind::results && message.result && message.result->text.isEmpty() &&
            !message.result->isFinal)
            __builtin_trap();  // an empty interim result is never emitted
    } catch (const std::exception &) {
    }
    // The batch answer as the client reads it: through the bounded parse, then the transcript.
    const auto decoded = JsonVariant::parseText<nlohmann::json>(bytes);
    if (decoded) (void)extractDeepgramBatchTranscript(*decoded, [](const QString &) {});
    try {
        (void)parseOpenAiServerEvent(bytes);
    } catch (const std::exception &) {
    }
    QString refusal;
    const std::optional<QString> openAiText = readOpenAiBatchText(bytes, &refusal);
    if (!openAiText && refusal.isEmpty()) __builtin_trap();  // a refused answer always says why
    const std::optional<QString> xaiText = XAIProvider::readBatchText(bytes);
    if (xaiText && *xaiText != xaiText->trimmed()) __builtin_trap();
    nlohmann::json xaiEvent;
    if (XAIProvider::readServerFrame(bytes, false, &xaiEvent) == XAIProvider::FrameKind::event && !xaiEvent.is_object())
        __builtin_trap();
    PcmResampler16To24 resampler;
    const qsizetype half = bytes.size() / 2;
    const QByteArray first = resampler.resample(bytes.left(half));
    const QByteArray second = resampler.resample(bytes.mid(half));
    if ((first.size() + second.size()) / 2 > (bytes.size() / 2) * 3 / 2 + 2) __builtin_trap();  // about 1.5x
    const QString text = QString::fromUtf8(bytes);
    (void)redactConnectionError(text, text.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 4));
    const QString withoutUris = redactConnectionError(text, {});
    if (redactConnectionError(withoutUris, {}) != withoutUris) __builtin_trap();  // no URI is left behind
    return 0;
}
