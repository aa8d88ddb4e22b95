#include "features/speech/cloud/providers/openai_batch_transcription.h"

#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/providers/openai_realtime_messages.h"
#include "features/speech/cloud/stt_http.h"
#include "features/speech/cloud/stt_redaction.h"
#include "features/speech/cloud/stt_types.h"
#include "features/speech/cloud/stt_user_context.h"
#include "core/audio/audio_chunking_utility.h"
#include "core/config/deployment_config.h"
#include "core/files/ffmpeg_runner.h"
#include "l10n/speech_language_codes.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QPointer>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

const QString kTag = QStringLiteral("[OpenAI] ");

QString redact(const QString &text) { return redactConnectionError(text, {}); }

QCoro::Task<std::optional<std::pair<QByteArray, QString>>> batchLanguageField(OpenAIBatchTranscription::Settings settings) {
    if (settings.languageMode != QStringLiteral("meeting_language")) co_return std::nullopt;
    try {
        const auto &source = stt_user_context::meetingLanguageSource();
        if (!source) co_return std::nullopt;
        auto reading = source();
        const QString language = co_await std::move(reading);
        if (language.isEmpty()) co_return std::nullopt;
        const QString code = speech_language_codes::openAiLanguageCode(language);
        if (code.isEmpty()) co_return std::nullopt;
        const QString model = settings.model;
        const QByteArray field = model == QStringLiteral("gpt-live-transcribe") || model == QStringLiteral("gpt-transcribe")
                                     ? QByteArrayLiteral("languages[]")
                                     : QByteArrayLiteral("language");
        logger().i(kTag + QStringLiteral("Setting batch transcription language to: ") + code);
        co_return std::make_pair(field, code);
    } catch (...) {
        logger().w(QStringLiteral("Failed to set OpenAI batch language preference: ") +
                   exceptionText(std::current_exception()));
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<QString> OpenAIBatchTranscription::transcribe(Settings settings, std::function<void(double)> onProgress,
                                                          QString inputPath, QString workDirectory) {
    QPointer<OpenAIBatchTranscription> self(this);
    const QString wav = QDir(workDirectory).filePath(QStringLiteral("openai_batch.wav"));
    auto running = cloud_stt::normalizeForUpload(inputPath, wav);
    const FfmpegExecutionResult result = co_await std::move(running);
    if (!self) co_return {};
    if (!result.succeeded())
        throw STTStateError(QStringLiteral("Failed to normalize audio for OpenAI: ") + result.diagnostics());
    if (onProgress) onProgress(0.1);
    if (QFileInfo(wav).size() > AudioChunkingUtility::kSizeLimitBytes) {
        auto pieces = processLargeFileInChunks(settings, wav, onProgress, workDirectory);
        co_return co_await std::move(pieces);
    }
    auto single = processSingleChunk(settings, wav, onProgress, 1.0, 0.1);
    co_return co_await std::move(single);
}

QCoro::Task<QString> OpenAIBatchTranscription::processSingleChunk(Settings settings, QString path,
                                                                  std::function<void(double)> onProgress, double end,
                                                                  double start) {
    QPointer<OpenAIBatchTranscription> self(this);
    const double mid = start + 0.5 * (end - start);
    const double late = start + 0.95 * (end - start);
    const QUrl url(cloud_stt::secureOrigin(DeploymentConfig::current().openAiApiBase, QStringLiteral("https")) +
                   QStringLiteral("/v1/audio/transcriptions"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto wait = std::chrono::milliseconds(1000 << (attempt - 1));
        auto language = co_await batchLanguageField(settings);
        if (!self) co_return {};
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        auto field = [multipart](const QByteArray &name, const QByteArray &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
            part.setBody(value);
            multipart->append(part);
        };
        field("model", settings.model.toUtf8());
        field("response_format", "json");
        if (language) field(language->first, language->second.toUtf8());
        auto *file = new QFile(path, multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            delete multipart;
            throw STTStateError(QStringLiteral("Failed to read audio for OpenAI"));
        }
        QHttpPart filePart;
        const QByteArray fileName = QFileInfo(path).fileName().toUtf8().replace('"', '_');
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           "form-data; name=\"file\"; filename=\"" + fileName + "\"");
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, "audio/wav");
        filePart.setBodyDevice(file);  // streamed from disk
        multipart->append(filePart);
        if (onProgress) onProgress(mid);
        QNetworkRequest request = stt_http::request(url);
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + settings.apiKey.toUtf8());
        auto sending = stt_http::postMultipart(request, multipart);
        const stt_http::Response response = co_await std::move(sending);
        if (!self) co_return {};
        if (response.status == 0) {
            // Only a transport failure is tested for being transient.
            const QString lower = response.errorText.toLower();
            const bool transient = lower.contains("connection") || lower.contains("timeout") ||
                                   lower.contains("socket") || lower.contains("network");
            if (transient && attempt < 3) {
                logger().w(kTag + QStringLiteral("Network error, retrying in %1ms (attempt %2/3): %3")
                                      .arg(wait.count())
                                      .arg(attempt)
                                      .arg(redact(response.errorText)));
                co_await Clock::instance().sleep(wait);
                if (!self) co_return {};
                continue;
            }
            throw STTStateError(redact(response.errorText));
        }
        if (response.status < 400) {
            if (onProgress) onProgress(late);
            QString refusal;
            const std::optional<QString> read = readOpenAiBatchText(response.body, &refusal);
            if (!read) throw STTStateError(refusal);
            const QString text = *read;
            if (text.isEmpty()) {
                logger().w(kTag + QStringLiteral("Batch response returned empty transcript"));
                co_return QString();
            }
            if (onProgress) onProgress(end);
            co_return text;
        }
        // A status failure is decided by its status alone.
        if (QList<int>{429, 500, 502, 503, 504}.contains(response.status) && attempt < 3) {
            logger().w(kTag + QStringLiteral("Retryable error %1, retrying in %2ms (attempt %3/3)")
                                  .arg(response.status)
                                  .arg(wait.count())
                                  .arg(attempt));
            co_await Clock::instance().sleep(wait);
            if (!self) co_return {};
            continue;
        }
        throw STTStateError(QStringLiteral("OpenAI batch request failed (%1): %2")
                                .arg(response.status)
                                .arg(redact(QString::fromUtf8(response.body))));
    }
    throw STTStateError(QStringLiteral("Unexpected end of retry loop"));
}

QCoro::Task<QString> OpenAIBatchTranscription::processLargeFileInChunks(Settings settings, QString path,
                                                                        std::function<void(double)> onProgress,
                                                                        QString workDirectory) {
    QPointer<OpenAIBatchTranscription> self(this);
    auto analyzing = AudioChunkingUtility::analyzeAudioForChunking(path);
    const AudioChunkInfo info = co_await std::move(analyzing);
    if (!self) co_return {};
    if (onProgress) onProgress(0.2);
    QStringList pieces;
    struct Cleanup {
        QStringList *pieces;
        ~Cleanup() { AudioChunkingUtility::cleanupChunkFiles(*pieces); }
    } cleanup{&pieces};
    auto cutting = AudioChunkingUtility::createAudioChunks(info, path, workDirectory);
    pieces = co_await std::move(cutting);
    if (!self) co_return {};
    const int n = int(pieces.size());
    const double slice = n > 0 ? 0.8 / n : 0.8;
    QStringList texts;
    for (int i = 0; i < n; ++i) {
        try {
            auto piece = processSingleChunk(settings, pieces[i], onProgress, 0.2 + (i + 1) * slice, 0.2 + i * slice);
            const QString text = co_await std::move(piece);
            if (!self) co_return {};
            if (!text.trimmed().isEmpty()) texts << text;
        } catch (...) {
            if (!self) co_return {};
            logger().w(kTag + QStringLiteral("Failed to process chunk %1: %2").arg(i).arg(exceptionText(std::current_exception())));
        }
    }
    if (onProgress) onProgress(1.0);
    if (texts.isEmpty()) {
        logger().w(kTag + QStringLiteral("All chunks returned empty transcripts"));
        co_return QString();
    }
    const QString merged = texts.join(QLatin1Char(' ')).trimmed();
    logger().i(kTag + QStringLiteral("Merged %1 chunks into transcript of %2 characters").arg(texts.size()).arg(merged.size()));
    co_return merged;
}
