/*
 * Turns the edited fields into JSON text and back, and works out what a save has to write. The
 * text form lets the autosave treat the content as one string; build() then compares the parsed
 * fields with a baseline topic, setting only the parts that differ, along with a full topic that
 * has them applied. Nothing here keeps state or does any I/O, so the same comparison serves both
 * the dirty check and the save.
 */
#include "features/topic_details/topic_settings_update_payload.h"

#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

namespace {

// The order must match the values array in serialize(), which pairs the two by index.
constexpr const char *kKeys[] = {"name", "description", "context", "color", "iconName"};

QString textAt(const nlohmann::ordered_json &object, const char *key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

}  // namespace

QString TopicSettingsSnapshot::serialize() const {
    const QString *values[] = {&name, &description, &context, &color, &iconName};
    // An ordered object keeps insertion order, so equal fields always give equal text.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int i = 0; i < 5; ++i) object[kKeys[i]] = values[i]->toStdString();
    return QString::fromStdString(object.dump());
}

TopicSettingsSnapshot TopicSettingsSnapshot::deserialize(const QString &serialized) {
    TopicSettingsSnapshot out;
    const std::optional<nlohmann::ordered_json> parsed = JsonVariant::parseText<nlohmann::ordered_json>(serialized.toStdString());
    if (!parsed || !parsed->is_object()) return out;
    out.name = textAt(*parsed, "name");
    out.description = textAt(*parsed, "description");
    out.context = textAt(*parsed, "context");
    out.color = textAt(*parsed, "color");
    out.iconName = textAt(*parsed, "iconName");
    return out;
}

std::optional<QString> TopicSettingsUpdatePayload::normalizeColor(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    // "#fde68a" gives "FDE68A"; "#FFF" has three digits and gives none.
    QString value = text->trimmed().remove(u'#').trimmed().toUpper();
    QString digits;
    for (QChar c : value)
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) digits.append(c);
    if (digits.size() != 6) return std::nullopt;
    return digits;
}

TopicSettingsUpdatePayload TopicSettingsUpdatePayload::build(const Topic &baseline, const QString &color, const QString &description,
                                                             const QString &iconName, const QString &name, const QString &context,
                                                             const QDateTime &now) {
    TopicSettingsUpdatePayload out;
    const QString trimmedName = name.trimmed();
    if (trimmedName != baseline.name) out.name = trimmedName;
    const QString trimmedDescription = description.trimmed();
    if (trimmedDescription != baseline.description.value_or(QString())) out.description = trimmedDescription;
    const std::optional<QString> newColor = normalizeColor(color);
    // Both sides are normalized, so "#fde68a" against "FDE68A" is no change. An unreadable new
    // colour is ignored.
    if (newColor && newColor != normalizeColor(baseline.color)) out.color = newColor;
    const QString trimmedIcon = iconName.trimmed();
    // A blank icon name means no change, unlike a blank description, which replaces the old text.
    if (!trimmedIcon.isEmpty() && trimmedIcon != baseline.iconName.value_or(QString())) out.iconName = trimmedIcon;
    const std::optional<QString> sanitized = Topic::sanitizeTopicContext(context);
    const bool contextChanged = sanitized != baseline.topicContext;
    if (contextChanged) {
        out.topicContextUpdatedAt = now;
        if (sanitized) out.topicContext = sanitized;
        else out.clearTopicContext = true;
    }
    Topic topic = baseline;
    if (out.name) topic.name = *out.name;
    if (out.description) topic.description = *out.description;
    if (out.color) topic.color = *out.color;
    if (out.iconName) topic.iconName = *out.iconName;
    if (contextChanged) {
        topic.topicContext = out.clearTopicContext ? QString() : *out.topicContext;
        topic.topicContextUpdatedAt = now;
    }
    out.topic = std::move(topic);
    return out;
}

// The mask drops alpha and the padding keeps six digits: 0xFF2B2724 gives "2B2724", 0xFF00000A
// gives "00000A".
QString topicColorToHex(QRgb color) { return QStringLiteral("%1").arg(color & 0xFFFFFFu, 6, 16, QChar(u'0')).toUpper(); }
