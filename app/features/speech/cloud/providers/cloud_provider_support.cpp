/*
 * Gives the cloud speech clients their common steps: reading a key, building URLs, sorting
 * connection failures, relaying streams and preparing a file for upload. A live transcription
 * starts in AudioSubscription::begin, which has openOutput relay the provider's events into a
 * fresh output and connects the audio to the client's handlers. AudioSubscription::end drops the
 * audio connections but keeps the output, and releaseStreams later closes and forgets both event
 * streams. Signal connections to handlers use the owner as context, so they break when it is
 * destroyed.
 */
#include "features/speech/cloud/providers/cloud_provider_support.h"

#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/secure_web_socket.h"

#include <QRegularExpression>
#include <QUrl>

namespace cloud_stt {

QCoro::Task<StoredApiKey> readStoredApiKey(QPointer<SecureStorageService> storage, QString providerId) {
    StoredApiKey stored;
    if (!storage) co_return stored;
    // A failed read is returned as text instead of thrown. The key is empty in that case as well,
    // so only `failure` tells it from a key that was never stored.
    try {
        auto reading = storage->getProviderApiKey(providerId);
        stored.key = co_await std::move(reading);
    } catch (...) {
        stored.failure = exceptionText(std::current_exception());
    }
    co_return stored;
}

// The port is kept: a base with port 8443 and path /v1 ends with the port and no path. `base` must
// name a scheme, because QUrl would parse a bare host as a path, which is then removed.
QString secureOrigin(const QString &base, const QString &scheme) {
    QUrl url(base);
    url.setScheme(scheme);
    return url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
}

// Order and repeated names are kept, and no leading "?" is added. The pair q and "a b&c" gives
// q=a%20b%26c, so a value cannot start a new term.
QString percentQuery(const QList<QPair<QString, QString>> &items) {
    QString encoded;
    for (const auto &[name, value] : items) {
        // Works even after an empty name and value, since each item adds at least its "=".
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
    // Without this connection the end of `events` does not close the output; closing it is left to
    // the client.
    if (forwardEnd) QObject::connect(events, &TranscriptionEventStream::ended, output, &TranscriptionEventStream::close);
    // Guarded pointers, because a cancel may come after any of the three objects is gone, and
    // `onCancelled` may use what lives only as long as the owner.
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

void forwardFrames(SecureWebSocket *socket, QObject *owner, std::function<void(const QByteArray &bytes, bool binary)> onFrame) {
    // Both kinds of frame reach the same handler as bytes; the flag tells them apart.
    QObject::connect(socket, &SecureWebSocket::textReceived, owner,
                     [onFrame](const QString &text) { onFrame(text.toUtf8(), false); });
    QObject::connect(socket, &SecureWebSocket::binaryReceived, owner,
                     [onFrame](const QByteArray &bytes) { onFrame(bytes, true); });
}

// Starts from the retried default and changes it only on a recognised cause. A status found in the
// text decides alone: with 503 the words are not consulted, even if one of them would match.
ConnectionFailure classifyConnectionFailure(const QString &statusText, const QString &wordText,
                                            const ConnectionFailureRules &rules) {
    ConnectionFailure failure;
    static const QRegularExpression statusPattern(QStringLiteral("HTTP status code: (\\d+)"));
    // When the rule is off, the empty match has no result and control falls through to the words.
    const auto match = rules.readsHttpStatus ? statusPattern.match(statusText) : QRegularExpressionMatch();
    if (match.hasMatch()) {
        // A number too large for int leaves `ok` false, so the failure stays a retried connection
        // error.
        bool ok = false;
        const int status = match.captured(1).toInt(&ok);
        if (ok && (status == 401 || status == 403)) {
            failure = {QStringLiteral("AUTHENTICATION_ERROR"), STTErrorType::authentication, false,
                       QStringLiteral("Authentication failed (HTTP %1). Not retrying.").arg(status)};
        } else if (ok && status == 429) {
            failure = {QStringLiteral("RATE_LIMIT_ERROR"), STTErrorType::rateLimit, false,
                       QStringLiteral("Rate limit exceeded (HTTP 429). Not retrying.")};
        } else if (ok && status >= 400 && status <= 499) {
            // Has to come after the branches for 401, 403 and 429, which this range also covers. A
            // 404 ends here; a 503 matches no branch.
            failure = {QStringLiteral("CONFIGURATION_ERROR"), STTErrorType::configuration, false,
                       QStringLiteral("Client error (HTTP %1). Not retrying.").arg(status)};
        }
        return failure;
    }
    // Only the text is lowered, so a rule word with a capital never matches. Words match as
    // substrings: "auth" is also found in "author".
    const QString lower = wordText.toLower();
    const auto holdsAny = [&lower](const std::vector<const char *> &words) {
        for (const char *word : words)
            if (lower.contains(QLatin1String(word))) return true;
        return false;
    };
    if (holdsAny(rules.authenticationWords)) {
        failure = {QStringLiteral("AUTHENTICATION_ERROR"), STTErrorType::authentication, false,
                   QStringLiteral("Authentication error detected in message. Not retrying.")};
    } else if (holdsAny(rules.rateLimitWords)) {
        failure = {QStringLiteral("RATE_LIMIT_ERROR"), STTErrorType::rateLimit, false,
                   QStringLiteral("Rate limit detected in message. Not retrying.")};
    }
    return failure;
}

TranscriptionEventStream *AudioSubscription::begin(QObject *owner, bool connected, PcmAudioStream *audio,
                                                   TranscriptionEventStream *events, bool forwardEnd, Handlers handlers) {
    // Both checks come before any change, so a refused call leaves a running transcription and its
    // output untouched.
    if (!connected) throw STTStateError(QStringLiteral("Provider not connected. Call connect() first."));
    if (active_) throw STTStateError(QStringLiteral("Another transcription is already in progress."));
    // Deleted later rather than at once, as this call may come from a handler of that same output.
    if (output_) output_->deleteLater();
    auto *output = openOutput(owner, events, forwardEnd, [this, cancelled = std::move(handlers.cancelled)](
                                                             TranscriptionEventStream *stream) {
        if (cancelled) cancelled();
        // An older output can still be cancelled after a new begin. The comparison keeps that from
        // ending the newer transcription, though the client's `cancelled` handler has run either
        // way.
        if (output_ == stream) end();
    });
    output_ = output;
    active_ = true;
    // Each connection keeps its own handler: ending the subscription from inside one is safe.
    connections_ << QObject::connect(audio, &PcmAudioStream::chunk, owner, std::move(handlers.chunk));
    // A client with its own `finished` handler must call end itself: until then, or until the
    // audio is destroyed, the subscription stays active and another begin throws.
    if (handlers.finished)
        connections_ << QObject::connect(audio, &PcmAudioStream::finished, owner, std::move(handlers.finished));
    else
        connections_ << QObject::connect(audio, &PcmAudioStream::finished, owner, [this] { end(); });
    // Covers audio deleted without finishing, which would otherwise leave active_ set and block
    // the next begin.
    connections_ << QObject::connect(audio, &QObject::destroyed, owner, [this] { end(); });
    return output;
}

// May be called repeatedly, also from one of the handlers it disconnects: with no connections
// left, it only clears the flag again.
void AudioSubscription::end() {
    for (const auto &c : connections_) QObject::disconnect(c);
    connections_.clear();
    active_ = false;
}

// Closes each stream before scheduling its deletion, so the close happens while the object still
// exists. The pointers are taken by reference and end up null, which makes a second call do
// nothing.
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
