/*
 * Turns loosely typed JSON into quick prompts and supplies textOf, the text conversion that custom
 * session types use too. listFromUnknown passes each element to fromUnknown, which reads both
 * fields through textOf, so odd types become text and only empty results are dropped.
 */
#include "core/models/custom_quick_prompt.h"

#include "core/text/text_whitespace.h"

using Json = nlohmann::ordered_json;

namespace custom_session_type_values {

QString textOf(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Must come before the signed test, which is also true for unsigned numbers and would wrap
    // values above the signed 64-bit maximum.
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        // A whole double keeps its fraction, as the stored form wrote it ("3.0").
        const double d = value.get<double>();
        // Seventeen digits are enough to restore any double exactly, at the price of forms such as
        // "0.10000000000000001" for 0.1.
        QString text = QString::number(d, 'g', 17);
        // 3.0 prints as "3" and gains ".0", while 1e20 prints as "1e+20" and stays as it is.
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf") && !text.contains(u"nan"))
            text += QStringLiteral(".0");
        return text;
    }
    return QString::fromStdString(value.dump());
}

QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it == map.end() ? QString() : textOf(*it);
}

}  // namespace custom_session_type_values

using custom_session_type_values::textOf;

Json CustomQuickPrompt::toMap() const {
    Json map = Json::object();
    map["label"] = label.toStdString();
    map["prompt"] = prompt.toStdString();
    return map;
}

std::optional<CustomQuickPrompt> CustomQuickPrompt::fromUnknown(const Json &value) {
    if (!value.is_object()) return std::nullopt;
    // A label stored as the number 7 becomes "7" and is kept; one made of spaces trims to nothing
    // and drops the prompt.
    CustomQuickPrompt out{trimWhitespace(textOf(value, "label")), trimWhitespace(textOf(value, "prompt"))};
    if (out.label.isEmpty() || out.prompt.isEmpty()) return std::nullopt;
    return out;
}

QList<CustomQuickPrompt> CustomQuickPrompt::listFromUnknown(const Json &value) {
    QList<CustomQuickPrompt> out;
    if (!value.is_array()) return out;
    for (const Json &element : value) {
        if (auto prompt = fromUnknown(element)) out.append(std::move(*prompt));
    }
    return out;
}
