#pragma once

#include "features/attachments/desktop_drop_routing.h"
#include "features/import/audio_import_service.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class AttachmentService;
class ClockTimer;
class DashboardController;
class SessionController;
class SessionHistoryController;

// The App's services a window drop reaches; one absent or gone reads as the service's absence.
struct DesktopDropServices {
    QPointer<SessionHistoryController> history;
    QPointer<DashboardController> dashboard;
    QPointer<AttachmentService> attachments;
    QPointer<SessionController> session;
    QPointer<AudioImportService> imports;
};

// The services the running App's window drops reach. The main window's drop controller is made
// before start-up makes them: start-up names them here once it has, and the controller follows.
class DesktopDropServicesHost final : public QObject {
    Q_OBJECT
public:
    static DesktopDropServicesHost &app();
    const DesktopDropServices &services() const { return services_; }
    void name(DesktopDropServices services);

signals:
    void named();

private:
    DesktopDropServices services_;
};

// The session a window drop attaches to.
struct DesktopDropSession {
    QString sessionId;  // cloud id
    QString ownerUid;   // empty when the row names none
};

// The session details last shown on the Sessions page, as it reported itself: the session's cloud id
// and the screen, whose notes files "View" after a window drop opens.
struct NotesFilesTarget {
    QString cloudId;
    QPointer<QObject> screen;  // has the invokable openNotesFiles() and may tell its shownCloudId
};

// "View" after a window drop showed the drop session on the Sessions page: when the details shown
// there report that session and it is the selected one, its notes files are opened. False otherwise.
bool openDropSessionNotesFiles(const QString &cloudId, const NotesFilesTarget &target, const std::optional<nlohmann::ordered_json> &selected);

// The window's drop session: the session open on the sessions page when it has a cloud id and is
// the signed-in user's own, else the live session here while one runs (its cloud id).
std::optional<DesktopDropSession> desktopDropSession(bool sessionsPageShown, const std::optional<nlohmann::ordered_json> &openSession,
                                                     const QString &uid, const std::optional<nlohmann::ordered_json> &liveSession);

// The catalogue text of a rejected drop.
QString desktopDropMessageForReason(DesktopDropRejectionReason reason);

// The window-wide drop of the main window's desktop frame: the overlay while a drag hovers, the
// route of a drop, the red overlay of a rejected drop for 2 s, and the hand-off of the pending
// import file to the import dialog as soon as nothing blocks it.
class DesktopDropController : public QObject {
    Q_OBJECT
    // "hidden", "valid" or "invalid".
    Q_PROPERTY(QString overlayState READ overlayState NOTIFY overlayStateChanged)
    Q_PROPERTY(bool offersSessionFiles READ offersSessionFiles NOTIFY overlayStateChanged)
    // The window shows its sessions page (whose open session takes drops).
    Q_PROPERTY(bool sessionsPageShown READ sessionsPageShown WRITE setSessionsPageShown NOTIFY sessionsPageShownChanged)
public:
    struct Environment {
        std::function<std::optional<DesktopDropSession>(bool sessionsPageShown)> dropSession;
        // Attaches the files to the session through the add-to-session flow.
        std::function<void(DesktopDropSession session, QStringList paths)> attach;
    };
    // The App's: the session history store, the live session and the attachment service `host` names.
    static Environment appEnvironment(const DesktopDropServicesHost &host);

    static constexpr int kRejectedOverlayMs = 2000;

    // Over the services the running App names (DesktopDropServicesHost::app()).
    explicit DesktopDropController(QObject *parent = nullptr);
    ~DesktopDropController() override;

    QString overlayState() const { return overlay_; }
    bool offersSessionFiles() const { return offersSessionFiles_; }
    bool sessionsPageShown() const { return sessionsPageShown_; }
    void setSessionsPageShown(bool shown);
    void setEnvironment(Environment environment) { env_ = std::move(environment); }

    // Whether a dialog covers the main window (the window reports it).
    void setDialogOpen(bool open) { dialogOpen_ = open; }
    Q_INVOKABLE void setCoveredByDialog(bool open) { setDialogOpen(open); }

    Q_INVOKABLE void dragEntered();
    Q_INVOKABLE void dragExited();
    Q_INVOKABLE void drop(const QList<QUrl> &urls);
    void dropPaths(const QStringList &paths);
    // Hands a pending file to the import dialog, or clears it with a warning when something blocks.
    Q_INVOKABLE void checkForPendingImport();
    // The import dialog for the pending file closed.
    Q_INVOKABLE void importDialogClosed();
    // The Sessions page shows the details of the session with `cloudId` ("" without one) in `screen`.
    Q_INVOKABLE void notesFilesReady(const QString &cloudId, QObject *screen);
    static NotesFilesTarget notesFilesTarget();

signals:
    void overlayStateChanged();
    void sessionsPageShownChanged();
    // The import dialog is to open with this file.
    void importDialogRequested(const QString &path);

private:
    void setOverlay(const QString &state);
    void showRejected(DesktopDropRejectionReason reason);
    void cancelTimer();
    void follow();
    bool importRunning() const;
    bool sessionOwnsEngines() const;

    std::optional<DesktopDropSession> dropSession() const;

    QString overlay_ = QStringLiteral("hidden");
    bool offersSessionFiles_ = false;
    bool sessionsPageShown_ = false;
    Environment env_;
    ClockTimer *timer_ = nullptr;
    bool dialogOpen_ = false;
    bool showingPendingImport_ = false;
    QPointer<AudioImportService> followed_;
};
