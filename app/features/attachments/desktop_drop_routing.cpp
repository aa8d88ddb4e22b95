/*
 * Classifies what was dropped on the window and turns dropped URLs into local paths. The
 * classifier keeps no state: the caller passes in whether a drop scope is active, which the
 * process-wide counter at the end tracks through paired shown and removed calls.
 */
#include "features/attachments/desktop_drop_routing.h"

#include "features/attachments/attachment_file_types.h"

#include <QDir>

#include <algorithm>

namespace {

// Images a session cannot take, by their extension (the last dot and what follows).
bool unsupportedImage(const QString &path) {
    // Entries are lower case with their dot, so "a.GIF" is lowered to ".gif" and matches; a path
    // without a dot never does.
    static const QStringList kImages = {".bmp", ".gif", ".tif", ".tiff", ".heif", ".avif", ".svg", ".ico"};
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && kImages.contains(path.mid(dot).toLower());
}

}  // namespace

size_t qHash(const DesktopDropRoute &route, size_t seed) noexcept {
    return qHashMulti(seed, int(route.kind()), qHashRange(route.paths().begin(), route.paths().end()));
}

DesktopDropRoute routeDesktopDrop(bool scopeActive, const QStringList &paths, bool hasDropSession) {
    if (scopeActive) return DesktopDropRoute::of(DesktopDropKind::Ignore);
    // std::all_of is true for an empty range, so without the emptiness test a drag with no paths
    // would count as attachable.
    const bool allAttachable = !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), &AttachmentFileTypes::isAttachablePath);
    if (hasDropSession && allAttachable) return DesktopDropRoute::sessionFiles(QStringList(paths.begin(), paths.end()));
    // One such image among the paths is enough here, because a fully attachable list has already
    // returned.
    if (hasDropSession && std::any_of(paths.begin(), paths.end(), unsupportedImage))
        return DesktopDropRoute::of(DesktopDropKind::LivePhotoGuidance);
    if (allAttachable) return DesktopDropRoute::of(DesktopDropKind::UseContextEditor);
    return DesktopDropRoute::of(DesktopDropKind::AudioImport);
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

AttachmentDropScopes &AttachmentDropScopes::instance() {
    static AttachmentDropScopes *scopes = new AttachmentDropScopes;  // lives for the whole process
    return *scopes;
}

void AttachmentDropScopes::shown() {
    ++active_;
    emit activeChanged();
}

void AttachmentDropScopes::removed() {
    // An unmatched removal changes nothing and emits nothing, which keeps the count from going
    // negative.
    if (active_ == 0) return;
    --active_;
    emit activeChanged();
}
