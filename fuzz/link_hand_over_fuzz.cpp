// The body a later launch hands to the running instance over the single-instance socket, read
// whole, and the links among its arguments classified as the running App does. Only accepted
// links (absolute davezuv or https URIs) go on; each is a text the hand-over carried.
#include "single_instance.h"
#include "features/accounts/app_link.h"

#include <QByteArray>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(SingleInstance::kMaxMessageBytes)) return 0;  // refused unread
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList arguments;
    if (SingleInstance::decode(bytes, arguments) != SingleInstance::DecodeStatus::Complete) return 0;
    const AppLinkHosts hosts{QStringLiteral("app.rozi.test"), QStringLiteral("web.rozi.test"), QString()};
    for (const QString &argument : arguments) {
        if (!isAcceptedLink(argument)) continue;
        const QUrl link(argument);
        if (link.scheme() != QLatin1String("davezuv") && link.scheme() != QLatin1String("https")) __builtin_trap();
        (void)classifyAppLink(link, hosts);
        (void)sessionLinkIds(link);
        (void)authCallbackOf(link);
    }
    return 0;
}
