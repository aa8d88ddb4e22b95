#pragma once

// What the cloud speech-to-text clients share: reading their settings, the stored API key, the
// service origins, percent-encoded queries, how a connection failure reads, the one audio stream
// they transcribe at a time and the audio normalisation before a file upload.
#include "core/files/ffmpeg_runner.h"
#include "features/speech/cloud/stt_types.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include <qcoro/qcorotask.h>

class SecureStorageService;
class SecureWebSocket;

namespace cloud_stt {

enum class SettingKind { Flag, WholeNumber, Number, Text };

// The text of the error for a setting of the wrong JSON type; each client words its own.
using WrongSettingText = std::function<QString(const char *key, SettingKind expected)>;

// A configuration value of the expected JSON type (bool, int, double or QString), `fallback` when it
// is absent or null; a value of another type throws STTConfigurationError with `wrongType`'s text.
template <typename T>
T readSetting(const ProviderConfig &config, const char *key, T fallback, const WrongSettingText &wrongType) {
    if (!config.is_object() || !config.contains(key) || config.at(key).is_null()) return fallback;
    const auto &v = config.at(key);
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw STTConfigurationError(wrongType(key, SettingKind::Flag));
        return v.template get<bool>();
    } else if constexpr (std::is_same_v<T, int>) {
        if (!v.is_number_integer()) throw STTConfigurationError(wrongType(key, SettingKind::WholeNumber));
        return v.template get<int>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) throw STTConfigurationError(wrongType(key, SettingKind::Number));
        return v.template get<double>();
    } else {
        static_assert(std::is_same_v<T, QString>, "settings are flags, numbers or text");
        if (!v.is_string()) throw STTConfigurationError(wrongType(key, SettingKind::Text));
        return QString::fromStdString(v.template get<std::string>());
    }
}

// The provider's key as `storage` holds it. `key` is empty when there is no storage (or it is gone)
// or no key; `failure` holds the storage's error text (not yet redacted) when reading failed.
struct StoredApiKey {
    std::optional<QString> key;
    std::optional<QString> failure;
};
QCoro::Task<StoredApiKey> readStoredApiKey(QPointer<SecureStorageService> storage, QString providerId);

// The origin of `base` (no path, no trailing slash) with `scheme`: the clients always speak TLS
// ("https" or "wss"), whatever scheme the configured base names.
QString secureOrigin(const QString &base, const QString &scheme);

// Every name and value fully percent-encoded: a term is never spliced raw into the URI.
QString percentQuery(const QList<QPair<QString, QString>> &items);

// A fresh output for one audio stream, owned by `owner` and fed from the provider's `events` (their
// end too when `forwardEnd`). Cancelling it detaches it from `events`, then hands it to `onCancelled`;
// nothing happens once `owner` or the output is gone.
TranscriptionEventStream *openOutput(QObject *owner, TranscriptionEventStream *events, bool forwardEnd,
                                     std::function<void(TranscriptionEventStream *output)> onCancelled);

// Hands every frame `socket` receives to `onFrame` while `owner` lives: a text frame as its UTF-8
// bytes, a binary frame as it came.
void forwardFrames(SecureWebSocket *socket, QObject *owner, std::function<void(const QByteArray &bytes, bool binary)> onFrame);

// How one client reads the text of a connection failure (its socket's error, or the server's).
struct ConnectionFailureRules {
    // "HTTP status code: N" decides when the text names one: 401 and 403 are authentication, 429 a
    // rate limit and any other 4xx a configuration error, none of them worth another attempt; any
    // other status leaves the failure a retried connection error.
    bool readsHttpStatus = true;
    // Without a status: a text holding one of these (lower case) is an authentication failure, else
    // one holding a rate-limit word is a rate limit; neither is retried.
    std::vector<const char *> authenticationWords;
    std::vector<const char *> rateLimitWords;
};

// A connection failure as a client reports it.
struct ConnectionFailure {
    QString code = QStringLiteral("WEBSOCKET_ERROR");
    STTErrorType type = STTErrorType::connection;
    bool retry = true;
    // Why a failure is final, as the client logs it after its tag; empty when it is retried.
    QString reason;
};

// The status is read from `statusText`, the words from `wordText` (the redacted or the raw text, as
// each client has it).
ConnectionFailure classifyConnectionFailure(const QString &statusText, const QString &wordText,
                                            const ConnectionFailureRules &rules);

// The one audio stream a client transcribes at a time, from the call that hands out its output
// until the stream finishes or is destroyed, the output handed out is cancelled, or the client
// ends it.
class AudioSubscription {
public:
    struct Handlers {
        std::function<void(const QByteArray &chunk)> chunk;
        // The stream finished; none ends the subscription there and then.
        std::function<void()> finished;
        // An output of this client was cancelled; runs before the subscription ends for it.
        std::function<void()> cancelled;
    };

    AudioSubscription() = default;
    AudioSubscription(const AudioSubscription &) = delete;
    AudioSubscription &operator=(const AudioSubscription &) = delete;
    ~AudioSubscription() { end(); }

    // Subscribes `owner` to `audio` and answers a fresh output fed from `events` (their end too when
    // `forwardEnd`); the previous output is deleted later. Throws STTStateError when the client is
    // not connected or another transcription is in progress.
    TranscriptionEventStream *begin(QObject *owner, bool connected, PcmAudioStream *audio,
                                    TranscriptionEventStream *events, bool forwardEnd, Handlers handlers);
    // Stops listening to the stream; the output stays until the next begin or release.
    void end();
    bool isActive() const { return active_; }
    // The output last handed out, for releaseStreams.
    QPointer<TranscriptionEventStream> &output() { return output_; }

private:
    QList<QMetaObject::Connection> connections_;
    QPointer<TranscriptionEventStream> output_;
    bool active_ = false;
};

// Closes a client's output and event streams (each deleted on a later turn of the event loop) and
// lets go of them.
void releaseStreams(QPointer<TranscriptionEventStream> &output, QPointer<TranscriptionEventStream> &events);

// Converts `inputPath` into 16 kHz mono 16-bit PCM WAV at `outputPath` (overwritten), the form
// every file upload sends.
QCoro::Task<FfmpegExecutionResult> normalizeForUpload(QString inputPath, QString outputPath);

}  // namespace cloud_stt
