/*
 * Loads and saves the session types a user defines. fromMap sends each stored value through a
 * tolerant reader, which covers older key names and odd types, and toMap writes current keys only,
 * so an old record takes the new shape when saved. The readers in CustomSessionTypeLegacyRead
 * decide what counts as missing, and that differs from key to key. A time text that can't be
 * parsed is the one bad value they reject with an error of their own.
 */
#include "core/models/custom_session_type.h"

#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"


#include <QDateTime>

#include <limits>

using Json = nlohmann::ordered_json;
using custom_session_type_values::textOf;

namespace CustomSessionTypeLegacyRead {

QString conversationDescription(const Json &map) {
    if (!map.is_object()) return {};
    const auto current = map.find("conversationDescription");
    // Null falls through to the older key, but an empty text counts as present and hides it.
    if (current != map.end() && !current->is_null()) return textOf(*current);
    return textOf(map, "description");
}

QString notesRequest(const Json &map) {
    if (!map.is_object()) return {};
    // Unlike the description, a null here still counts as present, so a cleared request does not
    // bring the older fields back.
    if (const auto it = map.find("notesRequest"); it != map.end()) return textOf(*it);
    QStringList parts;
    // The order of the keys sets the order of the lines: " Risks " and "Dates" give "Risks" on the
    // first line and "Dates" on the second. With only one filled in, there is no line break.
    for (const char *key : {"notesFocus", "summaryFocus"}) {
        const QString part = trimWhitespace(textOf(map, key));
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(u'\n');
}

QStringList stringList(const Json &value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const Json &element : value) {
        const QString text = trimWhitespace(textOf(element));
        if (!text.isEmpty()) out << text;
    }
    return out;
}

qint64 integer(const Json &value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        // Values above the signed maximum are capped, since a plain conversion would make them
        // negative.
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value.is_number_float()) return JsonVariant::truncatedInteger(value.get<double>());
    if (value.is_null()) return 0;
    bool ok = false;
    // Text must be a whole decimal number: "12" gives 12, while "12.5", true and lists all give 0.
    const qint64 parsed = textOf(value).toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// With no stored time, each call returns the moment of reading, so loading the same record twice
// can give two unequal objects.
firebase::Timestamp time(const Json &value) {
    if (!value.is_string() || value.get_ref<const std::string &>().empty()) return firebase::Timestamp::now();
    const QString text = QString::fromStdString(value.get_ref<const std::string &>());
    // Tried first because Qt's date type holds only milliseconds and would lose finer digits.
    if (auto exact = firebase::Timestamp::parseRfc3339(text)) return *exact;
    // Other ISO-8601 forms; without a zone the text is a local time.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) throw CustomSessionTypeTimeError("custom session type time is not an ISO-8601 time");
    return firebase::Timestamp::fromDateTime(parsed);
}

}  // namespace CustomSessionTypeLegacyRead

namespace {

// Returns a reference and copies nothing, so the map must outlive the result. The shared null
// stands in for a missing key, which lets the readers treat missing and null alike.
const Json &valueAt(const Json &map, const char *key) {
    static const Json missing;
    if (!map.is_object()) return missing;
    const auto it = map.find(key);
    return it == map.end() ? missing : *it;
}

// Only missing or null takes the fallback; a stored empty text stays empty.
QString textOr(const Json &map, const char *key, const QString &fallback) {
    const Json &value = valueAt(map, key);
    return value.is_null() ? fallback : textOf(value);
}

}  // namespace

// Built on the first call and shared from then on, so the returned reference stays good for the
// rest of the run. Neither fromMap nor copyWith checks an icon key against this list.
const QStringList &CustomSessionType::iconKeys() {
    static const QStringList keys{
        QStringLiteral("briefcase"),    QStringLiteral("book_open"),      QStringLiteral("compass"),
        QStringLiteral("user_search"),  QStringLiteral("sparkles"),       QStringLiteral("handshake"),
        QStringLiteral("mic"),          QStringLiteral("flower"),         QStringLiteral("lightbulb"),
        QStringLiteral("users"),        QStringLiteral("heart"),          QStringLiteral("stethoscope"),
        QStringLiteral("heart_handshake"), QStringLiteral("scale"),       QStringLiteral("gavel"),
        QStringLiteral("presentation"), QStringLiteral("target"),         QStringLiteral("flag"),
        QStringLiteral("rocket"),       QStringLiteral("graduation_cap"), QStringLiteral("coffee"),
        QStringLiteral("church"),       QStringLiteral("puzzle"),         QStringLiteral("wand_sparkles"),
    };
    return keys;
}

// The id is not written, so the caller must keep it beside the map and pass it to fromMap again.
firebase::Map CustomSessionType::toMap() const {
    firebase::Array prompts;
    for (const CustomQuickPrompt &p : quickPrompts)
        prompts.push_back(firebase::Map{{QStringLiteral("label"), p.label}, {QStringLiteral("prompt"), p.prompt}});
    return firebase::Map{
        {QStringLiteral("name"), name},
        {QStringLiteral("iconKey"), iconKey},
        {QStringLiteral("baseSessionType"), baseSessionType},
        {QStringLiteral("conversationDescription"), conversationDescription},
        {QStringLiteral("notesRequest"), notesRequest},
        {QStringLiteral("notesOutline"), firebase::Value(notesOutline)},
        {QStringLiteral("quickPrompts"), firebase::Value(std::move(prompts))},
        {QStringLiteral("interpretationVersion"), firebase::Value(interpretationVersion)},
        {QStringLiteral("createdAt"), firebase::Timestamp::fromMicroseconds(createdAt.toMicroseconds())},
        {QStringLiteral("updatedAt"), firebase::Timestamp::fromMicroseconds(updatedAt.toMicroseconds())},
    };
}

CustomSessionType CustomSessionType::fromMap(const QString &id, const Json &map) {
    namespace read = CustomSessionTypeLegacyRead;
    CustomSessionType type;
    type.id = id;
    type.name = textOf(map, "name");
    // The fallback is the member's own initial value, so the default for the icon, and likewise
    // the base type, is defined only in the struct.
    type.iconKey = textOr(map, "iconKey", type.iconKey);
    type.baseSessionType = textOr(map, "baseSessionType", type.baseSessionType);
    type.conversationDescription = read::conversationDescription(map);
    type.notesRequest = read::notesRequest(map);
    type.notesOutline = read::stringList(valueAt(map, "notesOutline"));
    type.quickPrompts = CustomQuickPrompt::listFromUnknown(valueAt(map, "quickPrompts"));
    type.interpretationVersion = read::integer(valueAt(map, "interpretationVersion"));
    type.createdAt = read::time(valueAt(map, "createdAt"));
    type.updatedAt = read::time(valueAt(map, "updatedAt"));
    return type;
}

// Nothing is updated on its own: a caller that changes content must also set updatedAt. An empty
// text or list counts as a value and clears the field.
CustomSessionType CustomSessionType::copyWith(const Changes &c) const {
    CustomSessionType out = *this;
    if (c.baseSessionType) out.baseSessionType = *c.baseSessionType;
    if (c.conversationDescription) out.conversationDescription = *c.conversationDescription;
    if (c.iconKey) out.iconKey = *c.iconKey;
    if (c.interpretationVersion) out.interpretationVersion = *c.interpretationVersion;
    if (c.name) out.name = *c.name;
    if (c.notesOutline) out.notesOutline = *c.notesOutline;
    if (c.notesRequest) out.notesRequest = *c.notesRequest;
    if (c.quickPrompts) out.quickPrompts = *c.quickPrompts;
    if (c.updatedAt) out.updatedAt = *c.updatedAt;
    return out;
}
