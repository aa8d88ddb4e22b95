#pragma once

// The text copied from rendered Markdown: the selected pieces joined so that the copy keeps the
// line structure, with a list marker and its item kept on one line.

#include <QString>
#include <QStringList>

#include <optional>

// True when `text` is a lone bullet ("•", "-", "*") or a number with a full stop, with optional
// white space around it. The whole untrimmed text is tested.
bool isListMarker(const QString &text);

// Joins the selected text of each piece in reading order. Empty pieces are skipped; a piece after
// a list marker follows it after one space, any other after a newline. Nothing when no piece has
// selected text.
std::optional<QString> joinSelectedPieces(const QStringList &pieces);
