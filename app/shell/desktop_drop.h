#pragma once

#include "features/import/audio_import_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class ClockTimer;

// What a drop onto the main window means.
enum class DesktopDropKind { Ignore, SessionFiles, LivePhotoGuidance, UseContextEditor, AudioImport };

struct DesktopDropRoute {
    DesktopDropKind kind = DesktopDropKind::Ignore;
    QStringList paths;
};

// The drop routing of the attachment intake: left to an active attachment drop target; for a
// session that takes files, attachable files go to it and unsupported images get a hint; other
// attachable documents get the context-editor hint; anything else is a media import.
DesktopDropRoute routeDesktopDrop(bool attachmentTargetActive, const QStringList &paths, bool hasPhotoSession);

// The local file paths among dropped URLs: only `file:` URLs naming a local path; everything else
// (remote addresses, other schemes, empty or malformed entries) is left out.
QStringList localPathsOfDroppedUrls(const QList<QUrl> &urls);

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
public:
    static constexpr int kRejectedOverlayMs = 2000;

    explicit DesktopDropController(QObject *parent = nullptr);
    ~DesktopDropController() override;

    QString overlayState() const { return overlay_; }
    bool offersSessionFiles() const { return false; }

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

signals:
    void overlayStateChanged();
    // The import dialog is to open with this file.
    void importDialogRequested(const QString &path);

private:
    void setOverlay(const QString &state);
    void showRejected(DesktopDropRejectionReason reason);
    void cancelTimer();
    void follow();
    bool importRunning() const;
    bool sessionOwnsEngines() const;

    QString overlay_ = QStringLiteral("hidden");
    ClockTimer *timer_ = nullptr;
    bool dialogOpen_ = false;
    bool showingPendingImport_ = false;
    QPointer<AudioImportService> followed_;
};
