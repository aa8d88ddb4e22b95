#pragma once

// The plain-text form of a chat answer, as it goes to the clipboard and to read-aloud: the
// Markdown's words with list markers, quote marks and table bars, without emphasis or code marks.
#include <QString>

#include <optional>

// The Markdown answer as plain text; the input trimmed when it converts to nothing.
QString chatMarkdownToPlainText(const QString &markdown);

// The trimmed question, a blank line and the plain answer; the plain answer alone without a question.
QString chatShareText(const std::optional<QString> &answer, const std::optional<QString> &question);
