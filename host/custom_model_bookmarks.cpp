#include "custom_model_bookmarks.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "runtime/json_variant.h"

#include <QFile>
#include <QVariantMap>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace {

const QString kChannel = QStringLiteral("bot.rozi.custom_model_bookmarks");

struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

std::optional<Identity> identityOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Identity{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

[[noreturn]] void refuse(const QString &message) { throw PlatformException(QStringLiteral("invalid_bookmark"), message); }

}  // namespace

QVariant CustomModelBookmarks::handle(const QString &method, const QVariant &argument) {
    const QVariantMap map = argument.toMap();
    if (method == QLatin1String("createBookmark")) {
        const QString path = map.value(QStringLiteral("path")).toString();
        const auto identity = identityOf(path);
        if (path.isEmpty() || !identity)
            throw PlatformException(QStringLiteral("file_not_found"), QStringLiteral("The model file cannot be read"));
        const nlohmann::ordered_json bookmark{
            {"path", path.toStdString()}, {"device", identity->device}, {"inode", identity->inode}};
        return QString::fromLatin1(QByteArray::fromStdString(bookmark.dump()).toBase64());
    }
    if (method == QLatin1String("resolveBookmark")) {
        const auto decoded = QByteArray::fromBase64Encoding(map.value(QStringLiteral("bookmark")).toString().toLatin1(),
                                                             QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) refuse(QStringLiteral("The bookmark is not Base64"));
        const auto bookmark = JsonVariant::parseText<nlohmann::json>(decoded.decoded).value_or(nlohmann::json());
        if (!bookmark.is_object() || !bookmark.contains("path") || !bookmark["path"].is_string() ||
            !bookmark.value("device", nlohmann::json()).is_number_unsigned() ||
            !bookmark.value("inode", nlohmann::json()).is_number_unsigned())
            refuse(QStringLiteral("The bookmark is not readable"));
        const QString path = QString::fromStdString(bookmark["path"].get<std::string>());
        const auto identity = identityOf(path);
        if (!identity) return QVariantMap{{QStringLiteral("isStale"), false}};  // the file is gone
        const bool stale = identity->device != bookmark["device"].get<unsigned long long>() ||
                           identity->inode != bookmark["inode"].get<unsigned long long>();
        return QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("isStale"), stale}};
    }
    if (method == QLatin1String("releaseBookmark")) return {};
    throw MissingPluginException(method);
}

void CustomModelBookmarks::registerChannel() {
    ChannelRegistry::instance().setSyncMethodHandler(kChannel, [](const QString &method, const QVariant &argument) {
        return handle(method, argument);
    });
}
