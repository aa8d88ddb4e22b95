#pragma once

#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>
#include <QUrl>

// What a drop onto the main window means.
enum class DesktopDropKind { Ignore, SessionFiles, LivePhotoGuidance, UseContextEditor, AudioImport };

// One decision about a drop: only a drop for the session carries its paths (a copy of the dropped
// list, in drop order); every other kind carries none.
class DesktopDropRoute {
public:
    static DesktopDropRoute sessionFiles(QStringList paths) { return DesktopDropRoute(DesktopDropKind::SessionFiles, std::move(paths)); }
    static DesktopDropRoute of(DesktopDropKind kind) { return DesktopDropRoute(kind, {}); }

    DesktopDropKind kind() const { return kind_; }
    const QStringList &paths() const { return paths_; }
    // Same kind and the same paths in the same order.
    bool operator==(const DesktopDropRoute &other) const = default;

private:
    DesktopDropRoute(DesktopDropKind kind, QStringList paths) : kind_(kind), paths_(std::move(paths)) {}
    DesktopDropKind kind_;
    QStringList paths_;
};

size_t qHash(const DesktopDropRoute &route, size_t seed = 0) noexcept;

// The window's routing of a drop, first match wins: an attachment drop scope on screen takes every
// drop (ignore); for a drop session, files that can all be attached go to it, and an image of a
// type a session cannot take gets the accepted-images hint; attachable files without a session get
// the context-editor hint; anything else, and a drag that only entered (no paths), is a media import.
DesktopDropRoute routeDesktopDrop(bool scopeActive, const QStringList &paths, bool hasDropSession);

// The local file paths among dropped URLs: only `file:` URLs naming a local path; everything else
// (remote addresses, other schemes, empty or malformed entries) is left out.
QStringList localPathsOfDroppedUrls(const QList<QUrl> &urls);

// The attachment drop scopes on screen, for the whole process: while one is shown, the window
// leaves drops to it.
class AttachmentDropScopes : public QObject {
    Q_OBJECT
    Q_PROPERTY(int active READ active NOTIFY activeChanged)
public:
    static AttachmentDropScopes &instance();
    static bool isActive() { return instance().active_ > 0; }
    int active() const { return active_; }
    // A scope was shown / removed for good.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void removed();
    Q_INVOKABLE QStringList localPaths(const QList<QUrl> &urls) const { return localPathsOfDroppedUrls(urls); }

signals:
    void activeChanged();

private:
    AttachmentDropScopes() = default;
    int active_ = 0;
};
