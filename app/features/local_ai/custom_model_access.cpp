/*
 * Chooses how user-added model files stay readable and carries the bookmark variant over a host
 * method channel. createBookmark turns a path into text, resolveAccess turns an entry's stored
 * text back into a path, and releaseAccess gives that path up again. A PlatformException is logged
 * and swallowed in all three, so callers see an empty result, or nothing at all from a release.
 */
#include "custom_model_access.h"

#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "core/config/platform_init.h"

#include <QVariantMap>

namespace {

const QString kChannel = QStringLiteral("bot.rozi.custom_model_bookmarks");

}  // namespace

std::unique_ptr<CustomModelAccess> CustomModelAccess::platform() {
    if (PlatformInit::isMacOS()) return std::make_unique<BookmarkCustomModelAccess>();
    return std::make_unique<PlainCustomModelAccess>();
}

QCoro::Task<std::optional<QString>> BookmarkCustomModelAccess::createBookmark(QString path) {
    try {
        const QVariantMap argument{{QStringLiteral("path"), path}};
        auto call = MethodChannel(kChannel).invokeMethod(QStringLiteral("createBookmark"), argument);
        const QVariant reply = co_await std::move(call);
        // A reply that is not text gives the same empty result as a failed call, but leaves no log
        // line.
        if (!ChannelValues::isText(reply)) co_return std::nullopt;
        co_return reply.toString();
    } catch (const PlatformException &e) {
        logger().w(QStringLiteral("[CustomModelAccess] createBookmark failed: ") + e.message());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> BookmarkCustomModelAccess::resolveAccess(CustomModelEntry entry) {
    // Without a bookmark the channel is not asked, and absolutePath is not used as a fallback the
    // way the plain variant uses it.
    if (!entry.bookmarkBase64) co_return std::nullopt;
    try {
        const QVariantMap argument{{QStringLiteral("bookmark"), *entry.bookmarkBase64}};
        auto call = MethodChannel(kChannel).invokeMethod(QStringLiteral("resolveBookmark"), argument);
        // A reply that is no map becomes an empty one, so path is then invalid and the result is
        // empty.
        const QVariantMap reply = (co_await std::move(call)).toMap();
        const QVariant path = reply.value(QStringLiteral("path"));
        // Staleness is only logged; the resolved path is still returned.
        if (reply.value(QStringLiteral("isStale")).toBool())
            logger().i(QStringLiteral("[CustomModelAccess] Bookmark for ") + entry.id + QStringLiteral(" is stale"));
        if (!ChannelValues::isText(path)) co_return std::nullopt;
        co_return path.toString();
    } catch (const PlatformException &e) {
        logger().w(QStringLiteral("[CustomModelAccess] resolveBookmark failed: ") + e.message());
    }
    co_return std::nullopt;
}

QCoro::Task<void> BookmarkCustomModelAccess::releaseAccess(QString path) {
    try {
        const QVariantMap argument{{QStringLiteral("path"), path}};
        auto call = MethodChannel(kChannel).invokeMethod(QStringLiteral("releaseBookmark"), argument);
        co_await std::move(call);
    } catch (const PlatformException &e) {
        logger().w(QStringLiteral("[CustomModelAccess] releaseBookmark failed: ") + e.message());
    }
}
