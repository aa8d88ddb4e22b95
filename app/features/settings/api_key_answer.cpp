#include "features/settings/api_key_answer.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace api_access {

std::optional<QString> parseGeneratedKey(const QByteArray &body) {
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(body).value_or(QJsonDocument());
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isObject()) return std::nullopt;
    const QJsonValue key = data.toObject().value(QStringLiteral("key"));
    if (!key.isString() || key.toString().isEmpty()) return std::nullopt;
    return key.toString();
}

}  // namespace api_access
