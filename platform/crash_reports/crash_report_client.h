#pragma once

#include "crash_report_types.h"
#include "runtime/async_event.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Where envelopes for one DSN go: "<scheme>://<key>@<host>[:port]/<path/><project>" becomes
// "<scheme>://<host>[:port]/<path/>api/<project>/envelope/" with the key in the auth header.
struct CrashDsn {
    QUrl envelopeUrl;
    QString publicKey;
    QString projectId;

    // nullopt for an empty or unusable DSN, with the reason in `problem`. Only https is accepted,
    // except plain http to a loopback host.
    static std::optional<CrashDsn> parse(const QString &dsn, QString *problem = nullptr);
};

// The wire forms (one envelope per event or log record), exposed for tests.
namespace CrashEnvelope {
QByteArray forEvent(const CrashEvent &event, const QString &dsn, const QDateTime &sentAt);
QByteArray forLog(const CrashLogRecord &record, const QString &dsn, const QDateTime &sentAt);
nlohmann::ordered_json eventPayload(const CrashEvent &event);
nlohmann::ordered_json logPayload(const CrashLogRecord &record);
}  // namespace CrashEnvelope

// The crash-report client of the process. Until it is started, and whenever its DSN is empty or
// unusable, nothing leaves the machine. Every call is fire-and-forget for its caller: no failure
// of the client or of the network reaches the code that reports.
class CrashReportClient : public QObject {
    Q_OBJECT
public:
    using Configure = std::function<void(CrashReportOptions &)>;
    using AppRunner = std::function<QCoro::Task<void>()>;
    using ScopeEditor = std::function<void(CrashScope &)>;

    explicit CrashReportClient(QObject *parent = nullptr);
    ~CrashReportClient() override;

    // The client of the process; one owned instance until a test installs another.
    static CrashReportClient &instance();
    // Installs `client` (not owned); nullptr restores the default.
    static void setInstance(CrashReportClient *client);

    // Calls `configure` on fresh options, starts the client with them, then runs and awaits
    // `appRunner` (when given). The runner's failure propagates to the caller.
    QCoro::Task<void> init(Configure configure, AppRunner appRunner);
    // Starts (or restarts) the client with `options`.
    void start(CrashReportOptions options);
    // Stops sending; breadcrumbs and scope are dropped.
    void close();

    bool isStarted() const { return started_; }
    // Started with a usable DSN.
    bool isSending() const { return dsn_.has_value(); }
    // Why the configured DSN is not used ("" when it is, or when none is set).
    QString dsnProblem() const { return dsnProblem_; }
    const CrashReportOptions &options() const { return options_; }

    // Records a breadcrumb (through the before-breadcrumb hook) for the events that follow.
    void addBreadcrumb(CrashBreadcrumb breadcrumb);

    // Reports an exception, with `editScope` applied to a per-report copy of the process scope.
    // Completes with the event id once the envelope was answered, or "" when it was dropped or
    // not sent. Never throws.
    QCoro::Task<QString> captureException(CrashException exception, ScopeEditor editScope = {});
    // Reports a message at `level` the same way.
    QCoro::Task<QString> captureMessage(QString message, CrashLevel level, ScopeEditor editScope = {});
    // Sends one structured log record (only when logs are enabled in the options).
    void log(CrashLogLevel level, QString body, std::map<QString, CrashLogAttribute> attributes = {});

    // The scope of the process.
    void setTag(const QString &key, const QString &value);
    void setUser(const QString &userId);
    void clearUser();
    void configureScope(const ScopeEditor &edit);
    const CrashScope &scope() const { return scope_; }
    const std::deque<CrashBreadcrumb> &breadcrumbs() const { return breadcrumbs_; }

    // Completes once no envelope is in flight (at once when none is).
    QCoro::Task<void> flush();
    int inFlight() const { return inFlight_; }

signals:
    // One envelope was answered: the HTTP status, or 0 when the request failed.
    void envelopeFinished(int httpStatus);

private:
    QDateTime now() const;
    // Sends an event carrying the current scope as edited for this event alone.
    QCoro::Task<QString> sendScopedEvent(CrashEvent event, const ScopeEditor &editScope);
    QCoro::Task<QString> sendEvent(CrashEvent event);
    QCoro::Task<int> post(QByteArray body);
    void debugLine(const QString &line) const;
    QNetworkAccessManager *network();

    CrashReportOptions options_;
    bool started_ = false;
    std::optional<CrashDsn> dsn_;
    QString dsnProblem_;
    CrashScope scope_;
    std::deque<CrashBreadcrumb> breadcrumbs_;
    QPointer<QNetworkAccessManager> ownNetwork_;
    int inFlight_ = 0;
    // Set when the last envelope in flight is answered; shared so waiters outlive a reset of it.
    std::shared_ptr<AsyncEvent> drained_;
};
