#pragma once

// Session notes as stored (`session_notes`: the JSON text of a rich-text delta, a list of inserts
// with optional attributes) read into and written from a QTextDocument. Known attributes drive the
// document: inline "b", "i", "u" (true) and the line attribute "block" ("ul" or "ol") on the newline
// that ends a list line; every other attribute is kept with its text or line and written back in
// its place. A document written here and read again writes the same bytes. Text that is not such a
// delta (plain text, other JSON, an insert that is not text) opens as its raw text.

#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextListFormat>

#include <optional>

namespace SessionNotesDocument {

// Stored text longer than this (UTF-8 bytes) is not read as JSON; it opens as raw text.
inline constexpr qsizetype kMaxDeltaBytes = 1024 * 1024;

enum class Loaded { Empty, Delta, RawText };

// Replaces the document's content with the stored notes.
Loaded load(QTextDocument &document, const QString &stored);
// The delta's compact JSON text; always ends with a newline insert.
QString serialize(const QTextDocument &document);
// Two serialized deltas one after the other (both as written by serialize).
QString concatenate(const QString &first, const QString &second);
// The plain-text length without the final newline.
int plainTextLength(const QTextDocument &document);

enum class InlineAttribute { Bold, Italic, Underline };
enum class ListKind { Bulleted, Numbered };

// The attribute on the selection (or as the typing style at a collapsed caret).
void setInline(QTextCursor &cursor, InlineAttribute attribute, bool on);
bool hasInline(const QTextCursor &cursor, InlineAttribute attribute);
// The selected lines become (or stop being) a list.
void setList(QTextCursor &cursor, std::optional<ListKind> kind);
std::optional<ListKind> listAt(const QTextCursor &cursor);

// The five format toggles of a notes editor: 0 bold, 1 italic, 2 underline, 3 bulleted list,
// 4 numbered list.
enum class Format { Bold, Italic, Underline, BulletedList, NumberedList };
// The cursor over [start, end), both clamped to the text.
QTextCursor selection(QTextDocument *document, int start, int end);
// Whether the selection carries the format; a tap applies it, or removes it when it is carried.
bool isFormatActive(QTextDocument *document, Format format, int selectionStart, int selectionEnd);
void toggleFormat(QTextDocument *document, Format format, int selectionStart, int selectionEnd);

// A paste into a notes editor: replaces [selectionStart, selectionEnd) by the clipboard's text as
// plain text, so a rich clipboard (a web page, an e-mail) brings none of its markup, links or
// images; answers the caret after it. `fromSelection`: the window system's selection (a
// middle-click paste on X11) rather than the clipboard.
int pastePlainText(QTextDocument *document, int selectionStart, int selectionEnd, bool fromSelection = false);

}  // namespace SessionNotesDocument
