#pragma once

#include "core/models/custom_session_type.h"
#include "features/import/import_run_coordinator.h"
#include "features/import/meeting_import_connection.h"
#include "features/import/meeting_import_models.h"
#include "features/import/meeting_import_session_writer.h"
#include "features/import/oauth_redirect_channels.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppLocalizations;
class QNetworkAccessManager;
class SecureStorage;

// Why a meeting import or a connection failed, as the user is told.
enum class MeetingImportFailureKind { Region, Network, Cancelled, Denied, PlanRequired, Timeout, SignInTimeout, Reconnect, GranolaNoAccount, Vendor };

class MeetingImportFailure : public std::runtime_error {
public:
    explicit MeetingImportFailure(MeetingImportFailureKind kind);
    MeetingImportFailureKind kind;
};

namespace meeting_import_entry {
QString kindName(MeetingImportFailureKind kind);
// The kind of any failure of a connection or an import; first match wins, else Vendor.
MeetingImportFailureKind failureOf(const std::exception_ptr &error);
// The user text of a kind for a tool.
QString errorCopy(const AppLocalizations &t, MeetingSource source, MeetingImportFailureKind kind);
// The end notice of a finished import.
ImportRunOutcome endNotice(const AppLocalizations &t, MeetingSource source, const MeetingImportSummary &summary);
constexpr std::chrono::milliseconds kDescribedNoticeDuration{8000};
}  // namespace meeting_import_entry

// The front door of the meeting import: one connection per tool for the signed-in user, the
// consent redirect of the latest connection attempt, and starting one tool's import through the
// import gate with its end notice. A sign-out or another user makes every connection, redirect
// and running import of the earlier sign-in stale.
class MeetingHistoryImportEntry : public QObject {
    Q_OBJECT
public:
    // What the entry reads and drives in the App (the shell's meeting import wiring) or a test's twin.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in user; empty when none.
        virtual QString currentUserId() const = 0;
        // The import gate; null when there is none.
        virtual ImportRunCoordinator *coordinator() const = 0;
        // Where an import stores its meetings; null when there is nowhere.
        virtual std::shared_ptr<ImportedMeetingStore> writer() = 0;
        virtual QCoro::Task<QString> deviceId() = 0;
        virtual QCoro::Task<bool> cloudAdmission() = 0;
        virtual bool regionReady(const QString &uid) const = 0;
        virtual QString defaultSessionType() const = 0;
        virtual std::optional<CustomSessionType> customTypeLookup(const QString &id) const = 0;
        // True only when the device reports no connection at all.
        virtual QCoro::Task<bool> isOffline() = 0;
        // Opens a URI in the external browser; whether it could.
        virtual bool openBrowser(const QUrl &uri) = 0;
    };
    // `sources` is required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<Sources> sources;
        QString granolaMcpHost;
        QString krispMcpHost;
        std::optional<QSslConfiguration> tls;
    };

    struct SignInKey {
        qint64 generation = 0;
        QString uid;
        bool operator==(const SignInKey &) const = default;
    };

    // `network` carries every OAuth and MCP exchange and `storage` keeps the tools' credentials
    // (the App's secure storage); neither is owned, both outlive the entry. A run waits between
    // retries on the Clock; warnings and failures show through the toast service.
    MeetingHistoryImportEntry(Environment environment, QNetworkAccessManager &network, SecureStorage &storage, QObject *parent = nullptr);
    ~MeetingHistoryImportEntry() override;

    SignInKey currentKey() const;
    bool isCurrent(const SignInKey &key) const { return key == currentKey(); }
    QString currentUserId() const;

    std::shared_ptr<MeetingImportConnection> connectionFor(const QString &uid, MeetingSource source);
    // Starts one tool's import for `uid`; every answer but Started has shown its warning.
    ImportRunStartDecision start(MeetingSource source, const QString &uid, std::function<QCoro::Task<bool>()> cloudAdmission);
    // The tool of the import this entry started, while the gate runs it.
    std::optional<MeetingSource> activeImport() const;
    // The signed-in user changed (or signed out): a running import of the earlier one stops.
    void userChanged();

    // A connect through `connection`; offline, the network failures become Network. Clears the
    // current consent redirect when it is still the one this attempt made.
    QCoro::Task<void> connect(std::shared_ptr<MeetingImportConnection> connection, std::shared_ptr<ConsentRedirect> *ownRedirect);
    static QCoro::Task<void> cancelConnect(std::shared_ptr<ConsentRedirect> redirect);
    // The account look-up of Granola; with no Granola account the connection is disconnected
    // (when the sign-in is still current) and the failure passed on.
    QCoro::Task<SourceAccount> describeGranolaAccount(std::shared_ptr<MeetingImportConnection> connection, SignInKey key);
    // Shows a connection or import failure of a tool as a toast.
    void showFailure(MeetingSource source, const std::exception_ptr &error);
    QCoro::Task<bool> cloudAdmission();
    ImportRunCoordinator *coordinator() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
