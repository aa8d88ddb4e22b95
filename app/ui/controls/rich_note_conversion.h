#pragma once

// Conversions of session notes stored as rich-text document JSON (an array of insert operations)
// to plain text, and the merge of two notes. Older notes stored as plain text are accepted.

#include <QString>
#include <QVariant>

#include <optional>

// The document's plain text without its final newline; a value that is not a document is returned
// as its own text form.
QString richNoteToPlainText(const QVariant &value);
// The plain text cut (at a line end where one falls in the second half) to `maxLength` characters
// and escaped for placing between tags (&, <, >).
QString richNoteToSanitizedPlainText(const QVariant &value, std::optional<int> maxLength = std::nullopt);
// One document holding `first`, a "[Session Break]" line and `second` (compact JSON); only the one
// with content when the other has none; nothing when neither has content.
std::optional<QString> mergeRichNotes(const QVariant &first, const QVariant &second);
