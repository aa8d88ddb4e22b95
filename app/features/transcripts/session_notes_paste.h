#pragma once

// Files pasted into the session notes: which clipboard entries are files of this device that may be
// added, and the reference line ("📎 " and the file's name) left in the notes for each added one.

#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTextDocument>

namespace SessionNotesPaste {

// The clipboard's local files (`text/uri-list`), in order: only absolute paths of existing files.
// None when the clipboard's text is an http or https link, which then pastes as text.
QStringList filePaths(const QMimeData &data);

// Inserts the reference line for `name` at `selectionEnd` (clamped to the text), replacing nothing:
// on a line of its own (a line break before it unless it starts a line, one after it unless it ends
// a list line, whose own break then closes it). Answers the caret just after that line's break.
int insertReference(QTextDocument &document, int selectionEnd, const QString &name);

}  // namespace SessionNotesPaste
