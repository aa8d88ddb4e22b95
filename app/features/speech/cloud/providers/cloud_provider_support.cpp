#include "features/speech/cloud/providers/cloud_provider_support.h"

#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"

#include <QUrl>

namespace cloud_stt {

QCoro::Task<StoredApiKey> readStoredApiKey(QString providerId) {
    StoredApiKey stored;
    QPointer<SecureStorageService> storage = registry().find<SecureStorageService>();
    if (!storage) co_return stored;
    try {
        auto reading = storage->getProviderApiKey(providerId);
        stored.key = co_await std::move(reading);
    } catch (...) {
        stored.failure = exceptionText(std::current_exception());
    }
    co_return stored;
}

QString secureOrigin(const QString &base, const QString &scheme) {
    QUrl url(base);
    url.setScheme(scheme);
    return url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
}

QString percentQuery(const QList<QPair<QString, QString>> &items) {
    QString encoded;
    for (const auto &[name, value] : items) {
        if (!encoded.isEmpty()) encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                   QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return encoded;
}

TranscriptionEventStream *openOutput(QObject *owner, TranscriptionEventStream *events, bool forwardEnd,
                                     std::function<void(TranscriptionEventStream *output)> onCancelled) {
    auto *output = new TranscriptionEventStream(owner);
    QObject::connect(events, &TranscriptionEventStream::received, output, &TranscriptionEventStream::add);
    QObject::connect(events, &TranscriptionEventStream::failed, output, &TranscriptionEventStream::addError);
    if (forwardEnd) QObject::connect(events, &TranscriptionEventStream::ended, output, &TranscriptionEventStream::close);
    QPointer<QObject> alive(owner);
    QPointer<TranscriptionEventStream> guard(output);
    QPointer<TranscriptionEventStream> source(events);
    output->setOnCancel([alive, guard, source, cancelled = std::move(onCancelled)] {
        if (!alive || !guard) return;
        guard->disconnect(source.data());
        if (cancelled) cancelled(guard.data());
    });
    return output;
}

void releaseStreams(QPointer<TranscriptionEventStream> &output, QPointer<TranscriptionEventStream> &events) {
    for (TranscriptionEventStream *stream : {output.data(), events.data()}) {
        if (!stream) continue;
        stream->close();
        stream->deleteLater();
    }
    events = nullptr;
    output = nullptr;
}

QCoro::Task<FfmpegExecutionResult> normalizeForUpload(QString inputPath, QString outputPath) {
    const QStringList arguments{"-i", inputPath, "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le",
                                "-f", "wav", "-y", outputPath};
    auto running = runFfmpeg(arguments);
    co_return co_await std::move(running);
}

}  // namespace cloud_stt
