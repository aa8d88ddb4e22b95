#pragma once

#include "crash_levels.h"

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// Records of the crash-report client: what the App reports and what the before-send hooks may read,
// change or drop. Timestamps are UTC.

struct CrashStackFrame {
    QString function;  // "" when unknown
};

struct CrashException {
    // The reported object's type: an exception's class name, "String" for a plain text.
    QString type;
    std::optional<QString> value;
    std::optional<std::vector<CrashStackFrame>> stackTrace;
};

struct CrashBreadcrumb {
    std::optional<QString> message;
    QDateTime timestamp;
    CrashLevel level = CrashLevel::Info;
    QString category;
    // Object of data values; text values are scrubbed by the filter, others kept.
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

struct CrashUser {
    std::optional<QString> id;
};

struct CrashEvent {
    QString eventId;  // 32 lowercase hexadecimal digits
    QDateTime timestamp;
    CrashLevel level = CrashLevel::Error;
    std::vector<CrashException> exceptions;
    std::optional<QString> message;  // the formatted message text
    std::vector<CrashBreadcrumb> breadcrumbs;
    std::optional<CrashUser> user;
    std::optional<QStringList> fingerprint;
    std::map<QString, QString> tags;
    nlohmann::ordered_json contexts = nlohmann::ordered_json::object();  // name → object
    std::optional<QString> release;
    QString environment;
};

struct CrashLogRecord {
    CrashLogLevel level = CrashLogLevel::Info;
    QString body;
    std::map<QString, CrashLogAttribute> attributes;
    QDateTime timestamp;
};

// Extra data handed to the hooks; nothing in it is required.
struct CrashHint {};

// The scope of the process, or of one report: tags, the user, a fingerprint and named contexts.
struct CrashScope {
    std::map<QString, QString> tags;
    std::optional<QString> userId;
    std::optional<QStringList> fingerprint;
    nlohmann::ordered_json contexts = nlohmann::ordered_json::object();

    void setTag(const QString &key, const QString &value) { tags[key] = value; }
    void setUser(const QString &id) { userId = id; }
    void clearUser() { userId.reset(); }
    void setFingerprint(const QStringList &parts) { fingerprint = parts; }
    void setContext(const QString &name, nlohmann::ordered_json values) { contexts[name.toStdString()] = std::move(values); }
};

class QNetworkAccessManager;

struct CrashReportOptions {
    // Where envelopes go; empty (or unusable) means nothing ever leaves the machine. Plain http is
    // accepted only for a loopback host.
    QString dsn;
    std::optional<QString> release;
    QString environment = QStringLiteral("production");
    double tracesSampleRate = 0.0;
    bool debug = false;
    bool enableAppHangTracking = true;
    bool captureFailedRequests = true;
    // Structured logs are sent only when enabled.
    bool enableLogs = false;
    int maxBreadcrumbs = 100;

    // Hooks: returning nullopt drops the item.
    std::function<std::optional<CrashEvent>(CrashEvent, const CrashHint &)> beforeSend;
    std::function<std::optional<CrashLogRecord>(CrashLogRecord)> beforeSendLog;
    std::function<std::optional<CrashBreadcrumb>(CrashBreadcrumb, const CrashHint &)> beforeBreadcrumb;

    // Time source for event and log timestamps (UTC); the system clock when empty.
    std::function<QDateTime()> now;
    // The shared network manager; the client makes its own when null.
    QNetworkAccessManager *network = nullptr;
    // Roots trusted in addition to the system's (a test service's own certificate). Certificates
    // are always verified.
    QList<QSslCertificate> extraCaCertificates;
};
