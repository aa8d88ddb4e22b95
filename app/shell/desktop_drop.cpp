#include "shell/desktop_drop.h"

#include "runtime/service_registry.h"
#include "features/live_session/session_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

QString suffixOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }

bool attachable(const QString &path) {
    static const QStringList kAttachable = {"jpg",  "jpeg", "png",  "heic", "webp", "pdf", "docx", "pptx", "xlsx",
                                            "csv",  "txt",  "md",   "pages", "numbers", "key", "doc", "xls", "ppt"};
    return kAttachable.contains(suffixOf(path));
}

bool unsupportedImage(const QString &path) {
    static const QStringList kImages = {"bmp", "gif", "tif", "tiff", "heif", "avif", "svg", "ico"};
    return kImages.contains(suffixOf(path));
}

}  // namespace

DesktopDropRoute routeDesktopDrop(bool attachmentTargetActive, const QStringList &paths, bool hasPhotoSession) {
    if (attachmentTargetActive) return {DesktopDropKind::Ignore, paths};
    const bool allAttachable = !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), attachable);
    if (hasPhotoSession) {
        if (allAttachable) return {DesktopDropKind::SessionFiles, paths};
        if (std::any_of(paths.begin(), paths.end(), unsupportedImage)) return {DesktopDropKind::LivePhotoGuidance, paths};
    }
    if (allAttachable) return {DesktopDropKind::UseContextEditor, paths};
    return {DesktopDropKind::AudioImport, paths};
}

QStringList localPathsOfDroppedUrls(const QList<QUrl> &urls) {
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isValid() || !url.isLocalFile()) continue;
        // "file://localhost/p" names this machine; any other host is a remote share.
        const bool localhost = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        if (!url.host().isEmpty() && !localhost) continue;
        const QString path = localhost ? url.path() : url.toLocalFile();
        if (!path.isEmpty() && QDir::isAbsolutePath(path)) paths << path;
    }
    return paths;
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
    return t.desktopDropUnsupportedType();
}

DesktopDropController::DesktopDropController(QObject *parent) : QObject(parent) {
    auto &reg = ServiceRegistry::instance();
    connect(&reg, &ServiceRegistry::registered, this, &DesktopDropController::follow);
    follow();
}

DesktopDropController::~DesktopDropController() = default;

void DesktopDropController::follow() {
    auto *service = registry().find<AudioImportService>();
    if (service == followed_) return;
    if (followed_) disconnect(followed_, nullptr, this, nullptr);
    followed_ = service;
    if (followed_)
        connect(followed_, &AudioImportService::pendingImportFileChanged, this, [this] {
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
    auto *imports = registry().find<AudioImportService>();
    return imports && imports->isImportRunning();
}

bool DesktopDropController::sessionOwnsEngines() const {
    auto *session = registry().find<SessionController>();
    return session && session->ownsCaptureEngines();
}

void DesktopDropController::dragEntered() {
    if (routeDesktopDrop(false, {}, false).kind == DesktopDropKind::Ignore) return;
    cancelTimer();
    setOverlay(QStringLiteral("valid"));
}

void DesktopDropController::dragExited() {
    cancelTimer();
    setOverlay(QStringLiteral("hidden"));
}

void DesktopDropController::drop(const QList<QUrl> &urls) { dropPaths(localPathsOfDroppedUrls(urls)); }

void DesktopDropController::dropPaths(const QStringList &paths) {
    // Sessions that take dropped files come with the session history store; until then no drop
    // session exists.
    const DesktopDropRoute route = routeDesktopDrop(false, paths, false);
    cancelTimer();
    switch (route.kind) {
    case DesktopDropKind::Ignore:
    case DesktopDropKind::SessionFiles: setOverlay(QStringLiteral("hidden")); return;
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
    auto *imports = registry().find<AudioImportService>();
    if (!imports) {
        setOverlay(QStringLiteral("hidden"));
        return;
    }
    const DesktopDropValidationResult result =
        imports->queueDesktopDroppedFiles(route.paths, importRunning(), dialogOpen_, sessionOwnsEngines());
    if (result.accepted) {
        setOverlay(QStringLiteral("hidden"));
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
    if (!timer_) {
        timer_ = Clock::instance().createTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &ClockTimer::timeout, this, [this] { setOverlay(QStringLiteral("hidden")); });
    }
    timer_->start(std::chrono::milliseconds(kRejectedOverlayMs));
}

void DesktopDropController::checkForPendingImport() {
    auto *imports = registry().find<AudioImportService>();
    if (!imports) return;
    const std::optional<QString> file = imports->pendingImportFile();
    if (!file) return;
    const bool blocked = showingPendingImport_ || importRunning() || sessionOwnsEngines() || dialogOpen_;
    imports->clearPendingImportFile();
    if (blocked) {
        logger().i("[AdaptiveDashboard] Clearing blocked pending import");
        const auto reason = importRunning()         ? DesktopDropRejectionReason::ImportInProgress
                            : sessionOwnsEngines() ? DesktopDropRejectionReason::SessionActive
                                                   : DesktopDropRejectionReason::ModalAlreadyActive;
        ToastService::Options options;
        options.description = desktopDropMessageForReason(reason);
        ToastService::showWarning(texts().desktopDropImportUnavailable(), std::move(options));
        return;
    }
    logger().i("[AdaptiveDashboard] Consuming pending import");
    showingPendingImport_ = true;
    emit importDialogRequested(*file);
}

void DesktopDropController::importDialogClosed() {
    showingPendingImport_ = false;
    checkForPendingImport();
}
