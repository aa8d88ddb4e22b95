#include "features/transcripts/session_notes_paste.h"

#include <QFileInfo>
#include <QTextBlockFormat>

#include <algorithm>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QUrl>

namespace SessionNotesPaste {

QStringList filePaths(const QMimeData &data) {
    if (data.hasText()) {
        const QString text = data.text().trimmed();
        if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            return {};
    }
    QStringList paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl &url : data.urls()) {
        if (!url.isLocalFile()) continue;  // http links and other schemes are no files of this device
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || info.isRelative() || !info.isFile()) continue;
        paths << path;
    }
    return paths;
}

int insertReference(QTextDocument &document, int selectionEnd, const QString &name) {
    // The document's plain text ends before its final (implicit) paragraph separator.
    const QString text = document.toPlainText();
    const int end = std::clamp(selectionEnd, 0, int(text.size()));
    const bool atLineStart = end == 0 || text.at(end - 1) == QLatin1Char('\n');
    const bool atLineEnd = end == text.size() || text.at(end) == QLatin1Char('\n');
    const QTextBlock block = document.findBlock(end);
    const bool atListLineEnd = atLineEnd && block.isValid() && block.textList() != nullptr;

    QTextCursor cursor(&document);
    cursor.setPosition(end);
    cursor.beginEditBlock();
    if (!atLineStart) cursor.insertBlock();
    cursor.insertText(QStringLiteral("📎 ") + name);
    if (atListLineEnd) {
        // The list line's own break closes the reference's line: the caret goes past it when
        // another line follows, else a new line is opened for it.
        if (!cursor.movePosition(QTextCursor::NextBlock)) cursor.insertBlock(QTextBlockFormat());
    } else {
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    return cursor.position();
}

}  // namespace SessionNotesPaste
