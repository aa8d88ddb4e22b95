/*
 * Reads a note in two stages: the value becomes text, then the text is tried as a list of insert
 * operations. A note that fails the second stage counts as plain text, so malformed input raises
 * no error here. Reading returns that text as it stands, while merging wraps it in a one-operation
 * document. Accepted documents are rebuilt through Document::append(), which gives both paths the
 * same normal form.
 */
#include "ui/controls/rich_note_conversion.h"

#include "core/models/notes_delta_text.h"
#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
// Stands for one embed in plain text, so an embed takes one character of any length limit.
constexpr char16_t kEmbed = u'\uFFFC';

// The note as text. A note that arrives already decoded (a list or map from QML, a channel or a
// stored map) is read as its JSON text, so a list of operations is still a document.
QString textForm(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return {};
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QJsonValue:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonDocument:
        try {
            const Json decoded = JsonVariant::fromVariant(value);
            if (decoded.is_null()) return {};
            if (decoded.is_string()) return QString::fromStdString(decoded.get<std::string>());
            // Invalid UTF-8 is replaced because the default strict mode would throw a type error,
            // which the handler below does not catch.
            return QString::fromStdString(decoded.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        } catch (const JsonVariant::ConversionError &) {
            return {};  // a container holding something without a JSON form
        }
    default:
        return value.toString();
    }
}

// A document: insert operations only, every text insert a string or every embed an object; the
// whole ends with a newline (added when missing).
struct Document {
    Json ops = Json::array();

    // Joins text to the previous operation when both have equal attributes, missing ones counting
    // as empty: "a" then "b" is stored as one insert "ab". Embeds stay separate. Both operations
    // must hold "insert", which fromJson() checks before calling.
    void append(const Json &op) {
        if (!ops.empty()) {
            Json &last = ops.back();
            const bool bothText = last["insert"].is_string() && op["insert"].is_string();
            const Json noAttrs = Json::object();
            const Json &a = last.contains("attributes") ? last["attributes"] : noAttrs;
            const Json &b = op.contains("attributes") ? op["attributes"] : noAttrs;
            if (bothText && a == b) {
                last["insert"] = last["insert"].get<std::string>() + op["insert"].get<std::string>();
                return;
            }
        }
        ops.push_back(op);
    }

    QString plainText() const {
        QString out;
        for (const Json &op : ops) {
            if (op["insert"].is_string()) out += QString::fromStdString(op["insert"].get<std::string>());
            else out += QChar(kEmbed);
        }
        return out;
    }
};

// Rejects the whole array at the first bad operation by throwing, which parseDocument() turns into
// "not a document". Nothing is skipped except empty text, so a delete or retain operation cannot
// silently lose part of a note.
Document fromJson(const Json &array) {
    if (!array.is_array()) throw std::invalid_argument("not an array");
    Document doc;
    for (const Json &op : array) {
        if (!op.is_object() || !op.contains("insert")) throw std::invalid_argument("not an insert");
        for (auto it = op.begin(); it != op.end(); ++it)
            if (it.key() != "insert" && it.key() != "attributes") throw std::invalid_argument("unknown field");
        const Json &insert = op["insert"];
        if (!insert.is_string() && !insert.is_object()) throw std::invalid_argument("bad insert");
        if (op.contains("attributes") && !op["attributes"].is_object() && !op["attributes"].is_null())
            throw std::invalid_argument("bad attributes");
        if (insert.is_string() && insert.get<std::string>().empty()) continue;
        Json clean = {{"insert", insert}};
        // Null and empty attributes are left out, so the stored form has a single way to say
        // "unformatted".
        if (op.contains("attributes") && op["attributes"].is_object() && !op["attributes"].empty())
            clean["attributes"] = op["attributes"];
        doc.append(clean);
    }
    // An empty array becomes a lone newline, and a document ending in an embed gains one. After
    // formatted text the newline is an operation of its own, because its attributes differ.
    if (!doc.plainText().endsWith(u'\n')) doc.append(Json{{"insert", "\n"}});
    return doc;
}

std::optional<Document> parseDocument(const QString &text) {
    const std::optional<Json> parsed = notes_delta::parse<Json>(text);
    if (!parsed) return std::nullopt;
    try {
        return fromJson(*parsed);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Gives nothing only for empty text. Plain "hello" becomes one insert "hello\n", the same closing
// newline that parsed documents have.
std::optional<Document> toRichNoteDocument(const QVariant &value) {
    const QString text = textForm(value);
    if (text.isEmpty()) return std::nullopt;
    if (auto doc = parseDocument(text)) return doc;
    Document doc;
    doc.append(Json{{"insert", (text.endsWith(u'\n') ? text : text + u'\n').toStdString()}});
    return doc;
}

// Whitespace alone is no content, but a single embed is, since its placeholder character survives
// trimming.
bool hasContent(const Document &doc) { return !doc.plainText().trimmed().isEmpty(); }

}  // namespace

QString richNoteToPlainText(const QVariant &value) {
    const QString text = textForm(value);
    if (text.isEmpty()) return {};
    const auto doc = parseDocument(text);
    if (!doc) return text;
    QString plain = doc->plainText();
    // Takes off one newline only: "a\n\n" gives "a\n", keeping a blank line the note itself ends
    // with. Plain-text notes returned above keep theirs.
    if (plain.endsWith(u'\n')) plain.chop(1);
    return plain;
}

// Shortens before escaping, so the limit counts the note's own UTF-16 units and no entity is cut
// in half. The escaped result can therefore be longer than maxLength.
QString richNoteToSanitizedPlainText(const QVariant &value, std::optional<int> maxLength) {
    QString t = richNoteToPlainText(value);
    if (t.isEmpty()) return {};
    if (maxLength && t.size() > *maxLength) {
        qsizetype cut = std::max(*maxLength, 0);
        // Never keep the first half of a surrogate pair.
        if (cut > 0 && t[cut - 1].isHighSurrogate() && t[cut].isLowSurrogate()) --cut;
        t.truncate(cut);
        const qsizetype p = t.lastIndexOf(u'\n');
        // With a limit of 100, a last newline at 60 shortens the text to 60, while one at 50 or
        // earlier is ignored and the text stays at the full cut.
        if (p > *maxLength / 2) t.truncate(p);
    }
    // The ampersand goes first; otherwise the "&lt;" made from "<" would be escaped again to
    // "&amp;lt;".
    t.replace(u'&', QStringLiteral("&amp;"));
    t.replace(u'<', QStringLiteral("&lt;"));
    t.replace(u'>', QStringLiteral("&gt;"));
    return t;
}

std::optional<QString> mergeRichNotes(const QVariant &first, const QVariant &second) {
    auto a = toRichNoteDocument(first);
    auto b = toRichNoteDocument(second);
    const bool aHas = a && hasContent(*a);
    const bool bHas = b && hasContent(*b);
    if (!aHas && !bHas) return std::nullopt;
    Document result;
    if (aHas && bHas) {
        result = *a;
        // The first document ends with a newline, so the marker starts its own line. Unformatted
        // neighbours fuse with it: "A\n" and "B\n" give a single insert "A\n[Session Break]\nB\n".
        result.append(Json{{"insert", "[Session Break]\n"}});
        for (const Json &op : b->ops) result.append(op);
    } else {
        // The lone note comes back in normal form, so its JSON can differ from the stored text.
        result = aHas ? *a : *b;
    }
    return QString::fromStdString(result.ops.dump());
}
