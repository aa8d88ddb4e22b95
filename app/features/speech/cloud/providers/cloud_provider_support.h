#pragma once

// What the cloud speech-to-text clients share: reading their settings, the stored API key, the
// service origins, percent-encoded queries and the audio normalisation before a file upload.
#include "core/files/ffmpeg_runner.h"
#include "features/speech/cloud/stt_types.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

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

// The provider's key as the registered secure storage holds it. `key` is empty when there is no
// storage or no key; `failure` holds the storage's error text (not yet redacted) when reading failed.
struct StoredApiKey {
    std::optional<QString> key;
    std::optional<QString> failure;
};
QCoro::Task<StoredApiKey> readStoredApiKey(QString providerId);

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

// Closes a client's output and event streams (each deleted on a later turn of the event loop) and
// lets go of them.
void releaseStreams(QPointer<TranscriptionEventStream> &output, QPointer<TranscriptionEventStream> &events);

// Converts `inputPath` into 16 kHz mono 16-bit PCM WAV at `outputPath` (overwritten), the form
// every file upload sends.
QCoro::Task<FfmpegExecutionResult> normalizeForUpload(QString inputPath, QString outputPath);

}  // namespace cloud_stt
