#include "model_file_pin.h"
#include "development_network.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace {

bool isNameChar(QChar ch) {
    return (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
           (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.') || ch == QLatin1Char('-') ||
           ch == QLatin1Char('_');
}

bool isSegment(const QString &segment) {
    if (segment.isEmpty() || segment.size() > 200 || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    for (const QChar ch : segment)
        if (!isNameChar(ch)) return false;
    return true;
}

bool isPath(const QString &path, int maxSegments) {
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() > maxSegments) return false;
    for (const QString &segment : segments)
        if (!isSegment(segment)) return false;
    return true;
}

// An absolute http(s) repository address without query, fragment or user; http only on this machine.
bool isRepositoryAddress(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackOrigin(url);
}

std::optional<QString> member(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

}  // namespace

bool isModelFileName(const QString &name) { return isSegment(name); }

bool isHexDigest(const QString &digest) {
    if (digest.size() != 64) return false;
    for (const QChar ch : digest)
        if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))))
            return false;
    return true;
}

QString ModelFilePin::url() const {
    if (!isPath(revision, 1) || !isPath(file, 8)) return {};
    QString base;
    if (isPath(repository, 2) && repository.count(QLatin1Char('/')) == 1) base = kModelHub + QLatin1Char('/') + repository;
    else if (isRepositoryAddress(repository)) base = repository;
    else return {};
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/resolve/") + revision + QLatin1Char('/') + file;
}

bool ModelFilePin::isLoopback() const {
    const QUrl url(repository, QUrl::StrictMode);
    return isRepositoryAddress(repository) && isLoopbackOrigin(url);
}

std::optional<ModelFilePin> ModelFilePin::fromJson(const nlohmann::json &object, QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<ModelFilePin> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!object.is_object()) return refuse(QStringLiteral("not an object"));
    ModelFilePin pin;
    const auto repository = member(object, "repository");
    if (!repository || repository->isEmpty()) return refuse(QStringLiteral("no repository"));
    pin.repository = *repository;
    const bool hubName = isPath(pin.repository, 2) && pin.repository.count(QLatin1Char('/')) == 1;
    if (!hubName && !isRepositoryAddress(pin.repository))
        return refuse(QStringLiteral("the repository is neither \"owner/name\" nor an https address"));
    const auto revision = member(object, "revision");
    if (!revision || !isPath(*revision, 1)) return refuse(QStringLiteral("no revision, or one with a path in it"));
    pin.revision = *revision;
    const auto file = member(object, "file");
    if (!file || !isPath(*file, 8)) return refuse(QStringLiteral("no file, or a path that leaves the repository"));
    pin.file = *file;
    const auto bytes = object.find("bytes");
    if (bytes == object.end() || !bytes->is_number_integer()) return refuse(QStringLiteral("no size in bytes"));
    const bool negative = !bytes->is_number_unsigned() && bytes->get<std::int64_t>() < 0;
    const auto size = negative ? 0 : bytes->get<std::uint64_t>();
    if (size == 0 || size > std::uint64_t(std::numeric_limits<qint64>::max()))
        return refuse(QStringLiteral("a size that is not a positive number of bytes"));
    pin.bytes = qint64(size);
    const auto digest = member(object, "sha256");
    if (!digest || !isHexDigest(digest->toLower())) return refuse(QStringLiteral("no SHA-256 of 64 hexadecimal digits"));
    pin.sha256 = digest->toLower();
    return pin;
}

std::optional<std::map<QString, ModelFilePin>> readModelFilePins(const nlohmann::json &object, QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<std::map<QString, ModelFilePin>> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!object.is_object()) return refuse(QStringLiteral("not an object"));
    std::map<QString, ModelFilePin> pins;
    for (const auto &[key, value] : object.items()) {
        const QString name = QString::fromStdString(key);
        if (!isModelFileName(name)) return refuse(QStringLiteral("\"%1\" is not a file name").arg(name.left(80)));
        QString why;
        const std::optional<ModelFilePin> pin = ModelFilePin::fromJson(value, &why);
        if (!pin) return refuse(name + QStringLiteral(": ") + why);
        pins[name] = *pin;
    }
    return pins;
}
