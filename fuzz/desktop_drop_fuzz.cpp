// A drop onto the main window: the text/uri-list bytes of a drag from any program, read into URLs
// as the toolkit reads them, then the local paths and the route the window takes. Only local file
// URLs give paths, every path is absolute, only a drop for the session carries paths (exactly the
// dropped ones), and a shown drop scope takes every drop.
#include "features/attachments/desktop_drop_routing.h"

#include <QByteArray>
#include <QDir>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QUrl> urls;
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        urls << QUrl::fromEncoded(trimmed);
    }
    const QStringList paths = localPathsOfDroppedUrls(urls);
    if (paths.size() > urls.size()) __builtin_trap();
    for (const QString &path : paths)
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) __builtin_trap();
    for (bool target : {false, true})
        for (bool session : {false, true}) {
            const DesktopDropRoute route = routeDesktopDrop(target, paths, session);
            if (route.kind() == DesktopDropKind::SessionFiles ? route.paths() != paths : !route.paths().isEmpty()) __builtin_trap();
            if (target && route.kind() != DesktopDropKind::Ignore) __builtin_trap();
            if (route.kind() == DesktopDropKind::SessionFiles && (!session || paths.isEmpty())) __builtin_trap();
        }
    return 0;
}
