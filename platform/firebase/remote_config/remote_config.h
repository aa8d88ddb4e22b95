#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;
class ClockTimer;

namespace firebase {

// Where a value came from: built-in (no value anywhere), a registered default, or the server.
enum class RemoteConfigValueSource { Static, Default, Remote };

// One configuration value in its text form, read as the type the caller asks for.
class RemoteConfigValue {
public:
    RemoteConfigValue() = default;
    RemoteConfigValue(QString text, RemoteConfigValueSource source) : text_(std::move(text)), source_(source) {}

    RemoteConfigValueSource source() const { return source_; }
    QString asString() const { return text_; }
    // The text as a decimal integer; 0 when it is not one.
    qint64 asInt() const;
    // The text as a number; 0.0 when it is not one.
    double asDouble() const;
    // "1", "true", "t", "yes", "y", "on" (any case) are true; everything else is false.
    bool asBool() const;
    // Whether the text has the form of that type (an empty text has none).
    bool isInt() const;
    bool isDouble() const;
    bool isBool() const;

private:
    QString text_;
    RemoteConfigValueSource source_ = RemoteConfigValueSource::Static;
};

struct RemoteConfigSettings {
    std::chrono::milliseconds fetchTimeout{60'000};
    std::chrono::milliseconds minimumFetchInterval{12 * 3600 * 1000};
};

enum class RemoteConfigFetchStatus { NoFetchYet, Success, Failure, Throttled };

// A fetch that did not produce a configuration. `code` is one of "timeout", "network",
// "throttled", "server", "malformed", "unavailable".
struct RemoteConfigException : std::runtime_error {
    RemoteConfigException(QString code, const QString &message)
        : std::runtime_error(message.toStdString()), code(std::move(code)) {}
    QString code;
};

struct RemoteConfigOptions {
    // Scheme and host of the service; https, or http to a loopback host only.
    QString baseUrl;
    // Scheme and host of the real-time stream; the service's own when empty.
    QString realtimeBaseUrl;
    QString projectId;
    QString apiKey;
    QString appId;
    // The file that keeps fetched and activated values across launches.
    QString cacheFile;
    // The shared network manager; the client makes its own when null.
    QNetworkAccessManager *network = nullptr;
    // Delay before the real-time stream reconnects after it ended (doubles up to 64 times).
    std::chrono::milliseconds realtimeRetryDelay{5'000};
};

// The remote configuration client: registered defaults, fetch with a minimum interval,
// activation, typed getters with the value's source, and real-time update notices. Fetches
// speak the service's REST form (POST /v1/projects/{p}/namespaces/firebase:fetch, answered with
// {"entries": {...}, "state": ..., "templateVersion": ...}); the real-time stream
// (POST .../namespaces/firebase:streamFetchInvalidations) announces new template versions.
// Fetched and activated values survive a restart in the cache file; an unreadable cache file is
// kept aside under the first free "<name>.corrupt", "<name>.2.corrupt", … and the client starts
// empty.
class RemoteConfig : public QObject {
    Q_OBJECT
public:
    explicit RemoteConfig(RemoteConfigOptions options, QObject *parent = nullptr);
    ~RemoteConfig() override;

    // Whether the base URL is usable (https, or http to a loopback host).
    bool isConfigured() const { return configured_; }

    void setConfigSettings(RemoteConfigSettings settings) { settings_ = settings; }
    RemoteConfigSettings configSettings() const { return settings_; }

    using DefaultValue = std::variant<QString, qint64, double, bool>;
    void setDefaults(const std::map<QString, DefaultValue> &defaults);

    // Fetches unless the last successful fetch is younger than the minimum interval.
    // Throws RemoteConfigException; the previous values stay.
    QCoro::Task<void> fetch();
    // Makes the fetched values the active ones; true when that changed anything.
    bool activate();
    QCoro::Task<bool> fetchAndActivate();

    RemoteConfigValue getValue(const QString &key) const;
    QString getString(const QString &key) const { return getValue(key).asString(); }
    // Typed reads; a text that is not of the type reads as 0 / 0.0 / false and logs a warning.
    qint64 getInt(const QString &key) const;
    double getDouble(const QString &key) const;
    bool getBool(const QString &key) const;
    // Every key with a default or an active value.
    QMap<QString, RemoteConfigValue> getAll() const;

    RemoteConfigFetchStatus lastFetchStatus() const { return lastFetchStatus_; }
    std::optional<QDateTime> lastFetchTime() const { return lastFetchTime_; }
    QString activeTemplateVersion() const { return active_.templateVersion; }

    // Opens the real-time stream (once); each announced newer template is fetched at once and
    // reported through configUpdated with the keys that differ from the active values.
    void startRealtimeUpdates();
    void stopRealtimeUpdates();
    bool isListening() const { return listening_; }

signals:
    void configUpdated(const QSet<QString> &updatedKeys);
    // The real-time stream failed; it retries on its own.
    void realtimeError(const QString &message);

private:
    struct Snapshot {
        std::map<QString, QString> entries;
        QString templateVersion;
    };

    QCoro::Task<void> fetchNow();
    QCoro::Task<void> runRealtime();
    void handleRealtimeChunk(const QByteArray &chunk);
    QCoro::Task<void> onNewTemplate(qint64 version);
    QNetworkAccessManager *network();
    void load();
    void save() const;

    RemoteConfigOptions options_;
    bool configured_ = false;
    RemoteConfigSettings settings_;
    std::map<QString, QString> defaults_;
    Snapshot active_;
    std::optional<Snapshot> fetched_;
    std::optional<QDateTime> lastFetchTime_;
    RemoteConfigFetchStatus lastFetchStatus_ = RemoteConfigFetchStatus::NoFetchYet;
    QString appInstanceId_;
    QPointer<QNetworkAccessManager> ownNetwork_;
    bool listening_ = false;
    QPointer<QNetworkReply> stream_;
    QByteArray streamBuffer_;
    bool writable_ = true;
};

}  // namespace firebase
