/*
 * Reads stored rich-text notes into a QTextDocument and writes them back as a JSON list of
 * inserts. load splits the inserts into lines, gives each line a block and keeps the original
 * attributes as JSON in custom format properties; serialize walks the blocks and corrects that
 * JSON from the visible formatting. The editing functions change the visible formatting and leave
 * the kept JSON alone, so the two may disagree until serialize runs. Text that readDelta turns
 * down is shown unparsed.
 */
#include "features/transcripts/session_notes_document_port.h"

#include "core/models/notes_delta_text.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace SessionNotesDocument {
namespace {

using Json = nlohmann::ordered_json;

// The attributes as given (JSON object text), kept on the text's char format and the line's block
// format so that unknown ones survive.
constexpr int kInlineAttributes = QTextFormat::UserProperty + 1;
constexpr int kLineAttributes = QTextFormat::UserProperty + 2;

const char *keyOf(InlineAttribute attribute) {
    switch (attribute) {
    case InlineAttribute::Bold: return "b";
    case InlineAttribute::Italic: return "i";
    case InlineAttribute::Underline: return "u";
    }
    return "b";
}

// A "block" value other than "ul" and "ol" is no list; it stays in the kept attributes and is
// written back unchanged while the line is not made a list.
std::optional<ListKind> listKindOf(const Json &attributes) {
    const auto it = attributes.find("block");
    if (it == attributes.end() || !it->is_string()) return std::nullopt;
    if (*it == "ul") return ListKind::Bulleted;
    if (*it == "ol") return ListKind::Numbered;
    return std::nullopt;
}

QTextListFormat::Style styleOf(ListKind kind) {
    return kind == ListKind::Bulleted ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal;
}

std::optional<ListKind> kindOf(const QTextList *list) {
    if (!list) return std::nullopt;
    const auto style = list->format().style();
    if (style == QTextListFormat::ListDecimal) return ListKind::Numbered;
    return ListKind::Bulleted;
}

QString jsonText(const Json &value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json storedAttributes(const QTextFormat &format, int property) {
    const QString text = format.stringProperty(property);
    if (text.isEmpty()) return Json::object();
    auto parsed = notes_delta::parse<Json>(text);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

// Characters QTextDocument reads as structure, not text: a delta holding them opens as raw text.
bool holdsStructureCharacters(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) return true;
    }
    return false;
}

struct Run {
    QString text;
    Json attributes;
};
// The attributes are those of the newline that ends the line, and stay empty when no newline does.
struct Line {
    std::vector<Run> runs;
    Json attributes = Json::object();
};

// The delta's lines, or nullopt when the text is not a delta this document can hold.
std::optional<std::vector<Line>> readDelta(const QString &stored) {
    const QByteArray bytes = stored.toUtf8();
    if (bytes.size() > kMaxDeltaBytes) return std::nullopt;
    auto parsed = notes_delta::parse<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    // One line from the start, so an empty list [] still opens as one empty line.
    std::vector<Line> lines(1);
    bool open = false;  // the last line has text after its last newline
    for (const Json &op : *parsed) {
        if (!op.is_object()) return std::nullopt;
        for (auto it = op.begin(); it != op.end(); ++it) {
            // An insert with an extra key, or an op such as "retain" or "delete", rejects the
            // whole text, because the key would be lost on the next write.
            if (it.key() != "insert" && it.key() != "attributes") return std::nullopt;
        }
        const auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_string()) return std::nullopt;
        Json attributes = Json::object();
        if (const auto a = op.find("attributes"); a != op.end()) {
            if (!a->is_object()) return std::nullopt;
            attributes = *a;
        }
        const QString text = QString::fromStdString(insert->get<std::string>());
        if (holdsStructureCharacters(text)) return std::nullopt;
        qsizetype from = 0;
        // For "a\nb" the first pass stores run "a" and closes the line with from = 2; the second
        // stores "b", finds no newline and leaves the line open for the next insert. The bound
        // includes text.size(), so "a\n" gets a last pass that adds nothing and breaks.
        while (from <= text.size()) {
            const qsizetype newline = text.indexOf(u'\n', from);
            const qsizetype to = newline < 0 ? text.size() : newline;
            if (to > from) {
                lines.back().runs.push_back({text.mid(from, to - from), attributes});
                open = true;
            }
            if (newline < 0) break;
            // The newline takes the attributes of the whole insert, so bold "x\n" gives a bold run
            // and a line carrying "b"; serialize then finds both equal and joins them again.
            lines.back().attributes = attributes;
            lines.emplace_back();
            open = false;
            from = newline + 1;
        }
    }
    // The line after the last newline exists only when text follows it.
    if (!open && lines.size() > 1) lines.pop_back();
    return lines;
}

// The JSON is kept whole, but only a boolean true turns a style on: with "b": 1 the text is not
// bold and the value still survives.
QTextCharFormat charFormatOf(const Json &attributes) {
    QTextCharFormat format;
    if (!attributes.empty()) format.setProperty(kInlineAttributes, jsonText(attributes));
    const auto on = [&attributes](const char *key) {
        const auto it = attributes.find(key);
        return it != attributes.end() && *it == true;
    };
    if (on("b")) format.setFontWeight(QFont::Bold);
    if (on("i")) format.setFontItalic(true);
    if (on("u")) format.setFontUnderline(true);
    return format;
}

bool formatHas(const QTextCharFormat &format, InlineAttribute attribute) {
    switch (attribute) {
    case InlineAttribute::Bold: return format.fontWeight() >= QFont::Bold;
    case InlineAttribute::Italic: return format.fontItalic();
    case InlineAttribute::Underline: return format.fontUnderline();
    }
    return false;
}

// Brings a kept attribute in line with the document, leaving it untouched (position and value)
// when both already agree.
void reconcile(Json &attributes, const char *key, bool storedOn, std::optional<Json> current) {
    // A stored "b": false on text that is not bold counts as agreement, so the false is kept.
    if (current.has_value() == storedOn) return;
    if (current) attributes[key] = *current;
    else attributes.erase(key);
}

// The document wins over the kept JSON: after bold is taken off text kept as {"b":true,"x":1},
// this gives {"x":1}.
Json inlineAttributesOf(const QTextCharFormat &format) {
    Json attributes = storedAttributes(format, kInlineAttributes);
    for (const InlineAttribute a : {InlineAttribute::Bold, InlineAttribute::Italic, InlineAttribute::Underline}) {
        const char *key = keyOf(a);
        const auto it = attributes.find(key);
        const bool storedOn = it != attributes.end() && *it == true;
        reconcile(attributes, key, storedOn, formatHas(format, a) ? std::optional<Json>(true) : std::nullopt);
    }
    return attributes;
}

Json lineAttributesOf(const QTextBlock &block) {
    Json attributes = storedAttributes(block.blockFormat(), kLineAttributes);
    const std::optional<ListKind> stored = listKindOf(attributes);
    const std::optional<ListKind> current = kindOf(block.textList());
    // A line taken out of its list loses "block", and one put into a list gets it overwritten.
    // Other values outside a list compare none with none and are left alone.
    if (stored != current) {
        if (current) attributes["block"] = *current == ListKind::Bulleted ? "ul" : "ol";
        else if (stored) attributes.erase("block");
    }
    return attributes;
}

// Joins text to the last op when the attributes match, so that the document's own splitting does
// not show: plain lines "a" and "b" become the single insert "a\nb\n". Attributes are compared as
// JSON text, so the same keys in another order start a new op.
void append(Json &ops, const QString &text, const Json &attributes) {
    if (text.isEmpty()) return;
    if (!ops.empty()) {
        Json &last = ops.back();
        const auto lastAttributes = last.find("attributes");
        const bool same = lastAttributes == last.end() ? attributes.empty()
                                                       : (!attributes.empty() && lastAttributes->dump() == attributes.dump());
        if (same) {
            last["insert"] = last["insert"].get<std::string>() + text.toStdString();
            return;
        }
    }
    Json op = Json::object();
    op["insert"] = text.toStdString();
    if (!attributes.empty()) op["attributes"] = attributes;
    ops.push_back(std::move(op));
}

}  // namespace

Loaded load(QTextDocument &document, const QString &stored) {
    document.clear();
    if (stored.isEmpty()) return Loaded::Empty;
    const auto lines = readDelta(stored);
    if (!lines) {
        document.setPlainText(stored);
        return Loaded::RawText;
    }
    QTextCursor cursor(&document);
    QTextList *list = nullptr;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const Line &line = (*lines)[i];
        QTextBlockFormat blockFormat;
        if (!line.attributes.empty()) blockFormat.setProperty(kLineAttributes, jsonText(line.attributes));
        // A cleared document already has one block, which takes the first line; inserting one
        // would leave an empty line on top.
        if (i == 0) cursor.setBlockFormat(blockFormat);
        else cursor.insertBlock(blockFormat, QTextCharFormat());
        for (const Run &run : line.runs) cursor.insertText(run.text, charFormatOf(run.attributes));
        const std::optional<ListKind> kind = listKindOf(line.attributes);
        // A line outside a list ends the current one, so a numbered list after it starts counting
        // again.
        if (!kind) {
            list = nullptr;
        } else if (list && kindOf(list) == kind) {
            list->add(cursor.block());
        } else {
            QTextListFormat listFormat;
            listFormat.setStyle(styleOf(*kind));
            list = cursor.createList(listFormat);
            // createList replaces the block format: keep the line's own attributes.
            QTextBlockFormat kept = cursor.blockFormat();
            if (!line.attributes.empty()) kept.setProperty(kLineAttributes, jsonText(line.attributes));
            cursor.setBlockFormat(kept);
        }
    }
    return Loaded::Delta;
}

// Each block ends in a newline insert that carries the line's attributes, the last block too, so
// an empty document gives [{"insert":"\n"}].
QString serialize(const QTextDocument &document) {
    Json ops = Json::array();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid()) append(ops, fragment.text(), inlineAttributesOf(fragment.charFormat()));
        }
        append(ops, QStringLiteral("\n"), lineAttributesOf(block));
    }
    return jsonText(ops);
}

// If one side is not a JSON list, the other is returned as it stands. The ops at the seam are not
// joined; the newline that ends first keeps the texts on separate lines.
QString concatenate(const QString &first, const QString &second) {
    const auto a = notes_delta::parse<Json>(first);
    const auto b = notes_delta::parse<Json>(second);
    if (!a || !a->is_array()) return second;
    if (!b || !b->is_array()) return first;
    Json all = *a;
    for (const Json &op : *b) all.push_back(op);
    return jsonText(all);
}

int plainTextLength(const QTextDocument &document) { return std::max(0, document.characterCount() - 1); }

void setInline(QTextCursor &cursor, InlineAttribute attribute, bool on) {
    QTextCharFormat format;
    switch (attribute) {
    case InlineAttribute::Bold: format.setFontWeight(on ? QFont::Bold : QFont::Normal); break;
    case InlineAttribute::Italic: format.setFontItalic(on); break;
    case InlineAttribute::Underline: format.setFontUnderline(on); break;
    }
    // Merging touches this one property and leaves the kept JSON as it was; inlineAttributesOf
    // settles the difference on writing.
    cursor.mergeCharFormat(format);
}

// Qt gives the format at the cursor's position, normally that of the character before it, so a
// selection of mixed text is judged by one character.
bool hasInline(const QTextCursor &cursor, InlineAttribute attribute) {
    return formatHas(cursor.charFormat(), attribute);
}

// Works in two passes: first the selected lines leave their lists, then, if a kind is given, they
// join one new list. Lines of mixed kinds thus end up in a single list. The edit block makes it
// one undo step.
void setList(QTextCursor &cursor, std::optional<ListKind> kind) {
    QTextDocument *document = cursor.document();
    if (!document) return;
    const QTextBlock first = document->findBlock(cursor.selectionStart());
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    cursor.beginEditBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (QTextList *list = block.textList()) list->remove(block);
        QTextCursor at(block);
        QTextBlockFormat plain = block.blockFormat();
        // Leaving a list can keep its indent on the block, and the object index is what ties a
        // block to a list; resetting both gives a plain line.
        plain.setIndent(0);
        plain.clearProperty(QTextFormat::ObjectIndex);
        at.setBlockFormat(plain);
        if (block == last) break;
    }
    if (kind) {
        QTextListFormat listFormat;
        listFormat.setStyle(styleOf(*kind));
        QTextList *list = nullptr;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            QTextCursor at(block);
            // Read before createList, which replaces the block format and with it the line's own
            // attributes.
            const QTextBlockFormat kept = block.blockFormat();
            if (!list) list = at.createList(listFormat);
            else list->add(block);
            // Starts from the new format rather than from kept, which lacks the link to the new
            // list.
            QTextBlockFormat restored = at.blockFormat();
            if (kept.hasProperty(kLineAttributes)) restored.setProperty(kLineAttributes, kept.property(kLineAttributes));
            at.setBlockFormat(restored);
            if (block == last) break;
        }
    }
    cursor.endEditBlock();
}

std::optional<ListKind> listAt(const QTextCursor &cursor) { return kindOf(cursor.currentList()); }

namespace {

std::optional<InlineAttribute> inlineOf(Format format) {
    switch (format) {
    case Format::Bold: return InlineAttribute::Bold;
    case Format::Italic: return InlineAttribute::Italic;
    case Format::Underline: return InlineAttribute::Underline;
    default: return std::nullopt;
    }
}

// Meant for the list formats only: Bold would come out as Bulleted, so callers test inlineOf
// first.
ListKind listOf(Format format) { return format == Format::NumberedList ? ListKind::Numbered : ListKind::Bulleted; }

}  // namespace

// The document must not be null. The anchor goes to start and the position to end; in a text of 5
// characters, 3 to 9 becomes 3 to 5.
QTextCursor selection(QTextDocument *document, int start, int end) {
    const int last = std::max(0, document->characterCount() - 1);
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(start, 0, last));
    cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
    return cursor;
}

int pastePlainText(QTextDocument *document, int selectionStart, int selectionEnd, bool fromSelection) {
    if (!document) return selectionEnd;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QClipboard::Mode mode = fromSelection ? QClipboard::Selection : QClipboard::Clipboard;
    QString text = clipboard && (!fromSelection || clipboard->supportsSelection()) ? clipboard->text(mode) : QString();
    // An object's place holder means nothing without its object.
    text.remove(QChar::ObjectReplacementCharacter);
    QTextCursor cursor = selection(document, selectionStart, selectionEnd);
    cursor.insertText(text);
    return cursor.position();
}

bool isFormatActive(QTextDocument *document, Format format, int selectionStart, int selectionEnd) {
    const QTextCursor cursor = selection(document, selectionStart, selectionEnd);
    if (const auto attribute = inlineOf(format)) return hasInline(cursor, *attribute);
    return listAt(cursor) == listOf(format);
}

void toggleFormat(QTextDocument *document, Format format, int selectionStart, int selectionEnd) {
    // Read before the change, because it decides the direction. On a numbered list the bulleted
    // toggle is not active, so it converts the list; on a bulleted list it is, so the lines become
    // plain.
    const bool active = isFormatActive(document, format, selectionStart, selectionEnd);
    QTextCursor cursor = selection(document, selectionStart, selectionEnd);
    if (const auto attribute = inlineOf(format)) setInline(cursor, *attribute, !active);
    else setList(cursor, active ? std::nullopt : std::optional(listOf(format)));
}

}  // namespace SessionNotesDocument
