#pragma once

#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The client of the host updater's channel "com.rozi.app/sparkle".
class MacOSUpdateService {
public:
    // Starts the host's interactive update check; failures are logged.
    static QCoro::Task<void> checkForUpdates();
    // The update feed's address as the host knows it; null when it cannot be read.
    static QCoro::Task<std::optional<QString>> getAppcastUrl();
};

// Fetches the update feed from an allowed https host and reads the latest version from it.
class AppUpdateService {
public:
    static constexpr qint64 kMaxBytes = 1'048'576;
    // A feed that has not arrived whole by then (a stalled or silent server) counts as no answer,
    // so the next hourly check can run instead of waiting on this one.
    static constexpr std::chrono::seconds kFetchTimeout{60};

    struct Options {
        QNetworkAccessManager *network = nullptr;           // a new one when null
        std::optional<QSet<QString>> allowedHosts;          // the deployment's feed hosts when unset
        std::optional<QSslConfiguration> tls;               // the system's trust when unset
    };

    AppUpdateService();
    explicit AppUpdateService(Options options);
    ~AppUpdateService();
    AppUpdateService(const AppUpdateService &) = delete;
    AppUpdateService &operator=(const AppUpdateService &) = delete;

    // The feed address from the host updater, trimmed; null when missing, empty or not a URL.
    QCoro::Task<std::optional<QUrl>> resolveAppcastUrl();
    // The latest version the feed names, or null (every failure is a warning in the log).
    QCoro::Task<std::optional<QString>> fetchLatestVersion(QUrl url);

    // Whether `url` may be fetched: https and a host of the allowed set (compared in lower case).
    bool isAllowed(const QUrl &url) const;
    // The version named by a feed's text: the first item's shortVersionString (any prefix), else
    // the dotted version in its title; null when neither is there or the text cannot be parsed.
    static std::optional<QString> versionFromFeed(const QString &feed);

private:
    QNetworkAccessManager *network_;
    bool ownsNetwork_ = false;
    QSet<QString> allowedHosts_;
    std::optional<QSslConfiguration> tls_;
};

// Whether `latest` is a newer version than `current`. Build metadata ("+…") is ignored; semantic
// versions compare by their precedence rules. When either is not a semantic version, dotted
// numbers compare with missing parts as zeros ("1.4" equals "1.4.0"); anything else is not newer.
bool isNewerSemanticVersion(const QString &current, const QString &latest);
