#include "core/models/session_context.h"

#include "core/models/session_context_time.h"

using Json = nlohmann::ordered_json;

namespace {

const Json &valueAt(const Json &map, const char *key) {
    static const Json null;
    if (!map.is_object()) return null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

QString textOr(const Json &map, const char *key, const QString &fallback) {
    const Json &value = valueAt(map, key);
    if (value.is_null()) return fallback;
    if (!value.is_string()) throw SessionContextFormatError(std::string("context ") + key + " is not text");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool flagOf(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>()).trimmed().toLower() == QLatin1String("true");
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<qint64>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    return false;
}

firebase::Timestamp timeOrNow(const Json &value) {
    if (value.is_string())
        if (auto parsed = session_context_time::parseIso(QString::fromStdString(value.get_ref<const std::string &>())))
            return *parsed;
    return firebase::Timestamp::now();
}

}  // namespace

SessionContext SessionContext::make(std::optional<QString> id, QString title, QString content, bool isDefault,
                                    std::optional<firebase::Timestamp> createdAt, std::optional<firebase::Timestamp> updatedAt) {
    SessionContext c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.content = std::move(content);
    c.isDefault = isDefault;
    c.createdAt = createdAt ? *createdAt : firebase::Timestamp::now();
    c.updatedAt = updatedAt ? *updatedAt : firebase::Timestamp::now();
    return c;
}

SessionContext SessionContext::copyWith(const Changes &changes) const {
    SessionContext c = *this;
    if (changes.id) c.id = *changes.id;
    if (changes.title) c.title = *changes.title;
    if (changes.content) c.content = *changes.content;
    if (changes.isDefault) c.isDefault = *changes.isDefault;
    if (changes.updatedAt) c.updatedAt = *changes.updatedAt;
    return c;
}

firebase::Map SessionContext::toMap() const {
    return firebase::Map{
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), content},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("updatedAt"), updatedAt},
        {QStringLiteral("isDefault"), isDefault},
    };
}

SessionContext SessionContext::fromMap(const Json &map, std::optional<QString> id) {
    SessionContext c;
    c.id = std::move(id);
    c.title = textOr(map, "title", QStringLiteral("Untitled Context"));
    c.content = textOr(map, "content", QString());
    c.createdAt = timeOrNow(valueAt(map, "createdAt"));
    c.updatedAt = timeOrNow(valueAt(map, "updatedAt"));
    c.isDefault = flagOf(valueAt(map, "isDefault"));
    return c;
}
