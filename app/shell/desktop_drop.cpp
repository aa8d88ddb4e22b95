/*
 * Takes files dragged onto the window and turns them into attachments of a session or into an
 * audio import. A drop reaches dropPaths, which looks for a session that can take files, gets a
 * route and then attaches, shows a toast or queues the files with the import service. A queued
 * file comes back through checkForPendingImport, which hands it to the import dialog through a
 * signal. Services are fetched from one process-wide host at each use, so a replaced service takes
 * effect at once and an absent one has to be handled. The screen that can open notes files is also
 * shared state, read when the user chooses "View" after an add.
 */
#include "shell/desktop_drop.h"

#include "features/attachments/attachment_service.h"
#include "features/attachments/session_photo_adding.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "shell/dashboard_controller.h"
#include "runtime/task_helpers.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

// Looked up at each call, so a toast uses the language in force when it is shown. English serves
// while there is no localization manager.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// A missing key, a value that is not a string and an empty string all give nullopt. Comparing the
// result with an id therefore never matches a row without one, even when that id is empty.
std::optional<QString> textField(const nlohmann::ordered_json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Wraps paths that are already known in the task form the caller interface asks for. It takes the
// list by value so the coroutine owns its copy, and it never returns nullopt. A path "/tmp/a.pdf"
// becomes an item named "a.pdf".
QCoro::Task<std::optional<QList<PickedItem>>> droppedItems(QStringList paths) {
    QList<PickedItem> items;
    for (const QString &path : paths) items << PickedItem{QFileInfo(path).fileName(), path};
    co_return items;
}

// One target for the whole process, outside any controller, so that "View" can still reach it
// after the add has finished. Until a screen reports itself it holds no screen, and nothing can be
// opened.
NotesFilesTarget &shownNotesFiles() {
    static NotesFilesTarget target;
    return target;
}

// Shorthand for the members below. Inside DesktopDropServicesHost the same name means the signal
// instead.
const DesktopDropServices &named() { return DesktopDropServicesHost::app().services(); }

// The open session is tried first, then the current one, then the list, and the first match wins.
// Without a match neither the page nor the selection changes.
void showDropSession(const QString &cloudId) {
    SessionHistoryController *history = named().history.data();
    DashboardController *dashboard = named().dashboard.data();
    if (!history || !dashboard) return;
    // Matching goes by cloud id only. For listed rows just that field is picked, and the full row
    // is built once for the one that matches.
    const auto matches = [&cloudId](const std::optional<nlohmann::ordered_json> &row) {
        return row && row->is_object() && textField(*row, "firestore_id") == cloudId;
    };
    std::optional<nlohmann::ordered_json> row;
    if (matches(history->selectedSession())) row = history->selectedSession();
    else if (matches(history->currentSession())) row = history->currentSession();
    else
        for (const SessionListRow &listed : history->sessions())
            if (matches(listed.pick({"firestore_id"}))) {
                row = listed.toJson();
                break;
            }
    if (!row) return;
    dashboard->setNavigationIndex(DashboardController::Sessions);
    // Set before the selection, so the scroll request is already in place for whatever reacts to
    // the new selected session.
    history->setScrollToSelected(true);
    history->setSelectedSession(std::move(row));
}

QString attachmentsUid() {
    const AttachmentService *attachments = named().attachments.data();
    return attachments ? attachments->currentUid() : QString();
}

// "View": the session on the Sessions page and, once its details are shown there (the next turn
// of the event loop), its notes files; only while the user who dropped is still signed in.
void viewDropSessionFiles(const QString &cloudId, const QString &uid) {
    // The empty check is needed on its own: with nobody signed in at the drop and nobody now, two
    // empty ids would compare equal.
    if (uid.isEmpty() || attachmentsUid() != uid) return;
    showDropSession(cloudId);
    // The lambda holds copies of the two ids and no controller, so it stays valid if the
    // controller is destroyed first. The account and the history store are read again because
    // either may have changed by the next turn.
    QTimer::singleShot(0, qApp, [cloudId, uid] {
        if (attachmentsUid() != uid) return;
        const SessionHistoryController *history = named().history.data();
        if (history && !openDropSessionNotesFiles(cloudId, shownNotesFiles(), history->selectedSession()))
            logger().d(QStringLiteral("[DesktopDrop] The notes files of the dropped-on session are not shown"));
    });
}

// A drop's add: the dropped files, always wanted, with "View" opening the session's files.
class DroppedFilesAdd final : public AddToSessionCaller {
public:
    // The uid is the one signed in when the files were dropped, kept so that a later "View" can be
    // compared with the account of that moment.
    DroppedFilesAdd(QStringList paths, QString cloudId, QString uid)
        : paths_(std::move(paths)), cloudId_(std::move(cloudId)), uid_(std::move(uid)) {}
    QCoro::Task<std::optional<QList<PickedItem>>> pickFiles() override { return droppedItems(paths_); }
    bool isCurrent() const override { return true; }
    void onAdded(QString) override {}
    void onAdmission(SessionPhotoAdmission) override {}
    void onOutcome(AddPhotoOutcome) override {}
    bool offersView() const override { return true; }
    void viewFiles() override { viewDropSessionFiles(cloudId_, uid_); }
    void toast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) override {
        showAddToSessionToast(kind, title, description, view);
    }

private:
    QStringList paths_;
    QString cloudId_;
    QString uid_;
};

}  // namespace

// Opens the files only when three things agree on the cloud id: the caller, the screen and the
// selected row. It returns false if one differs, or if the screen has no invokable openNotesFiles.
bool openDropSessionNotesFiles(const QString &cloudId, const NotesFilesTarget &target, const std::optional<nlohmann::ordered_json> &selected) {
    if (cloudId.isEmpty() || !target.screen) return false;
    // The screen's own shown session when it tells it (its session may have gained its cloud id
    // after it reported), else the id it reported.
    const QVariant shown = target.screen->property("shownCloudId");
    // For example, a screen that reported "" but now has shownCloudId "s1" counts as showing "s1".
    // A screen without that property, or with an empty one, counts as showing the id it reported.
    const QString shownId = shown.isValid() && !shown.toString().isEmpty() ? shown.toString() : target.cloudId;
    if (shownId != cloudId) return false;
    if (!selected || !selected->is_object() || textField(*selected, "firestore_id") != cloudId) return false;
    return QMetaObject::invokeMethod(target.screen.data(), "openNotesFiles");
}

// Each report replaces the previous one, whichever controller it came through.
void DesktopDropController::notesFilesReady(const QString &cloudId, QObject *screen) { shownNotesFiles() = NotesFilesTarget{cloudId, screen}; }

NotesFilesTarget DesktopDropController::notesFilesTarget() { return shownNotesFiles(); }

// The open session comes first, but only on the sessions page, with a signed-in user and no sign
// of another owner. With uid "u1", an open row owned by "u2" is passed over and the live session
// is tried. A row naming no owner is accepted and returned with an empty owner, as the live
// session is.
std::optional<DesktopDropSession> desktopDropSession(bool sessionsPageShown, const std::optional<nlohmann::ordered_json> &openSession,
                                                     const QString &uid, const std::optional<nlohmann::ordered_json> &liveSession) {
    if (sessionsPageShown && openSession && openSession->is_object()) {
        const std::optional<QString> cloudId = textField(*openSession, "firestore_id");
        std::optional<QString> owner = textField(*openSession, "user_id");
        // The second spelling is read only when the first is missing, empty or not a string.
        if (!owner) owner = textField(*openSession, "userId");
        if (cloudId && !uid.isEmpty() && (!owner || *owner == uid)) return DesktopDropSession{*cloudId, owner.value_or(QString())};
    }
    if (liveSession && liveSession->is_object())
        if (const std::optional<QString> cloudId = textField(*liveSession, "firestore_id")) return DesktopDropSession{*cloudId, QString()};
    return std::nullopt;
}

QString desktopDropMessageForReason(DesktopDropRejectionReason reason) {
    const AppLocalizations t = texts();
    switch (reason) {
    case DesktopDropRejectionReason::MultipleFilesUnsupported: return t.desktopDropSingleFileOnly();
    case DesktopDropRejectionReason::UnresolvedPath: return t.desktopDropUnresolvedPath();
    case DesktopDropRejectionReason::MissingExtension: return t.desktopDropNeedsSupportedExtension();
    case DesktopDropRejectionReason::UnsupportedExtension: return t.desktopDropUnsupportedType();
    case DesktopDropRejectionReason::PendingImportExists: return t.desktopDropPendingImportExists();
    case DesktopDropRejectionReason::ImportInProgress: return t.mediaImportAlreadyRunning();
    case DesktopDropRejectionReason::ModalAlreadyActive: return t.desktopDropFinishCurrentDialog();
    case DesktopDropRejectionReason::SessionActive: return t.desktopDropFinishCurrentSession();
    }
    // Reached only by a value that has no case above.
    return t.desktopDropUnsupportedType();
}

DesktopDropServicesHost &DesktopDropServicesHost::app() {
    static DesktopDropServicesHost host;
    return host;
}

void DesktopDropServicesHost::name(DesktopDropServices services) {
    // Stored before the signal, because follow() reads the services from the host while handling
    // it.
    services_ = std::move(services);
    emit named();
}

// The closures hold a guarded pointer to the host and nothing of the controller. If the host is
// gone, there is no drop session.
DesktopDropController::Environment DesktopDropController::appEnvironment(const DesktopDropServicesHost &host) {
    Environment e;
    const QPointer<const DesktopDropServicesHost> services(&host);
    e.dropSession = [services](bool sessionsPageShown) -> std::optional<DesktopDropSession> {
        if (!services) return std::nullopt;
        const SessionHistoryController *history = services->services().history.data();
        const AttachmentService *attachments = services->services().attachments.data();
        if (!history || !attachments) return std::nullopt;
        const SessionController *live = services->services().session.data();
        // The history store can have a current session with no recording going on, so that row
        // counts as live only while the controller is active or paused.
        const bool running = live && (live->isActive() || live->isPaused());
        return desktopDropSession(sessionsPageShown, history->selectedSession(), attachments->currentUid(),
                                  running ? history->currentSession() : std::nullopt);
    };
    e.attach = [services](DesktopDropSession session, QStringList paths) {
        AddToSessionRequest request;
        request.sessionId = session.sessionId;
        // An unknown owner leaves the expectation unset, which is different from expecting an
        // empty uid.
        if (!session.ownerUid.isEmpty()) request.expectedOwnerUid = session.ownerUid;
        // "View": the session on the sessions page, its row found among the open, the live and the
        // listed sessions, and then its notes files.
        request.caller = std::make_shared<DroppedFilesAdd>(paths, session.sessionId, attachmentsUid());
        fireAndForget(addToSession(services ? services->services().attachments.data() : nullptr, std::move(request)),
                      QStringLiteral("[Attachments] addPhotoControl failed"), FailureLogLevel::Warning);
    };
    return e;
}

DesktopDropController::DesktopDropController(QObject *parent)
    : QObject(parent), env_(appEnvironment(DesktopDropServicesHost::app())) {
    connect(&DesktopDropServicesHost::app(), &DesktopDropServicesHost::named, this, &DesktopDropController::follow);
    // The signal announces only later changes, so services named before this controller existed
    // are picked up here.
    follow();
}

DesktopDropController::~DesktopDropController() = default;

// Moves the subscription from the old import service to the new one. Returning early for the same
// service matters, since host updates can concern other services and a second connect would handle
// each change twice.
void DesktopDropController::follow() {
    AudioImportService *service = named().imports.data();
    if (service == followed_) return;
    if (followed_) disconnect(followed_, nullptr, this, nullptr);
    followed_ = service;
    if (followed_)
        connect(followed_, &AudioImportService::pendingImportFileChanged, this, [this] {
            // The change signal may also mean that the file was cleared, as checkForPendingImport
            // does itself, and that needs no action.
            if (followed_ && followed_->pendingImportFile()) checkForPendingImport();
        });
}

void DesktopDropController::setOverlay(const QString &state) {
    if (overlay_ == state) return;
    overlay_ = state;
    emit overlayStateChanged();
}

void DesktopDropController::cancelTimer() {
    if (timer_) timer_->stop();
}

bool DesktopDropController::importRunning() const {
    const AudioImportService *imports = named().imports.data();
    return imports && imports->isImportRunning();
}

bool DesktopDropController::sessionOwnsEngines() const {
    const SessionController *session = named().session.data();
    return session && session->ownsCaptureEngines();
}

std::optional<DesktopDropSession> DesktopDropController::dropSession() const {
    return env_.dropSession ? env_.dropSession(sessionsPageShown_) : std::nullopt;
}

void DesktopDropController::setSessionsPageShown(bool shown) {
    if (shown == sessionsPageShown_) return;
    sessionsPageShown_ = shown;
    emit sessionsPageShownChanged();
}

void DesktopDropController::dragEntered() {
    // The paths are left empty here, as only the Ignore answer is of interest: an active
    // attachment scope can take the drag for itself.
    if (routeDesktopDrop(AttachmentDropScopes::isActive(), {}, false).kind() == DesktopDropKind::Ignore) return;
    // Stops the hide timer of an earlier rejection, which would otherwise hide the overlay in the
    // middle of this drag.
    cancelTimer();
    offersSessionFiles_ = dropSession().has_value();
    setOverlay(QStringLiteral("valid"));
    // setOverlay stays silent when the state is already "valid", yet offersSessionFiles_ may have
    // changed, so listeners are told in any case.
    emit overlayStateChanged();
}

void DesktopDropController::dragExited() {
    cancelTimer();
    setOverlay(QStringLiteral("hidden"));
}

void DesktopDropController::drop(const QList<QUrl> &urls) { dropPaths(localPathsOfDroppedUrls(urls)); }

void DesktopDropController::dropPaths(const QStringList &paths) {
    // Worked out again at the drop, since the open or live session may have changed since the drag
    // entered.
    const std::optional<DesktopDropSession> session = dropSession();
    const DesktopDropRoute route = routeDesktopDrop(AttachmentDropScopes::isActive(), paths, session.has_value());
    cancelTimer();
    switch (route.kind()) {
    case DesktopDropKind::Ignore: setOverlay(QStringLiteral("hidden")); return;
    case DesktopDropKind::SessionFiles:
        setOverlay(QStringLiteral("hidden"));
        // Reading *session relies on the router choosing SessionFiles only when it was told that
        // there is a session.
        if (env_.attach) env_.attach(*session, route.paths());
        return;
    case DesktopDropKind::LivePhotoGuidance:
        setOverlay(QStringLiteral("hidden"));
        ToastService::showInfo(texts().livePhotoDropOneSupportedImage());
        return;
    case DesktopDropKind::UseContextEditor:
        setOverlay(QStringLiteral("hidden"));
        ToastService::showInfo(texts().desktopDropUseContextEditor());
        return;
    case DesktopDropKind::AudioImport: break;
    }
    AudioImportService *imports = named().imports.data();
    if (!imports) {
        setOverlay(QStringLiteral("hidden"));
        return;
    }
    const DesktopDropValidationResult result =
        imports->queueDesktopDroppedFiles(paths, importRunning(), dialogOpen_, sessionOwnsEngines());
    if (result.accepted) {
        setOverlay(QStringLiteral("hidden"));
        // If the change signal has already consumed the file, this call finds none and returns.
        checkForPendingImport();
        return;
    }
    showRejected(result.reason.value_or(DesktopDropRejectionReason::UnsupportedExtension));
}

void DesktopDropController::showRejected(DesktopDropRejectionReason reason) {
    cancelTimer();
    setOverlay(QStringLiteral("invalid"));
    ToastService::Options options;
    options.description = desktopDropMessageForReason(reason);
    ToastService::showWarning(texts().desktopDropImportUnavailable(), std::move(options));
    // The timer is created at the first rejection and reused. Starting it again gives a new
    // rejection the full display time.
    if (!timer_) {
        timer_ = Clock::instance().createTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &ClockTimer::timeout, this, [this] { setOverlay(QStringLiteral("hidden")); });
    }
    timer_->start(std::chrono::milliseconds(kRejectedOverlayMs));
}

// Takes the pending file off the service and either asks for the dialog or explains why not. A
// blocked file is dropped rather than kept for later, so the user has to drop it again.
void DesktopDropController::checkForPendingImport() {
    AudioImportService *imports = named().imports.data();
    if (!imports) return;
    const std::optional<QString> file = imports->pendingImportFile();
    if (!file) return;
    // Evaluated before the file is cleared, so the decision reflects the state in which the file
    // was found.
    const bool blocked = showingPendingImport_ || importRunning() || sessionOwnsEngines() || dialogOpen_;
    imports->clearPendingImportFile();
    if (blocked) {
        logger().i("[AdaptiveDashboard] Clearing blocked pending import");
        // A running import is named first, then a session that owns the engines. With an import
        // running and a dialog open, the message is about the import; both dialog flags share the
        // last reason.
        const auto reason = importRunning()         ? DesktopDropRejectionReason::ImportInProgress
                            : sessionOwnsEngines() ? DesktopDropRejectionReason::SessionActive
                                                   : DesktopDropRejectionReason::ModalAlreadyActive;
        ToastService::Options options;
        options.description = desktopDropMessageForReason(reason);
        ToastService::showWarning(texts().desktopDropImportUnavailable(), std::move(options));
        return;
    }
    logger().i("[AdaptiveDashboard] Consuming pending import");
    // Set before the signal: a handler that closes the dialog at once resets the flag through
    // importDialogClosed, and setting it afterwards would leave it stuck and block later imports.
    showingPendingImport_ = true;
    emit importDialogRequested(*file);
}

void DesktopDropController::importDialogClosed() {
    // Cleared first, or the check below would treat a waiting file as blocked by the dialog that
    // has just closed.
    showingPendingImport_ = false;
    checkForPendingImport();
}
