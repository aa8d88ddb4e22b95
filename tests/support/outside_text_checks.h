#pragma once

// How a loaded window draws text that someone else wrote: each shown text item holding a piece of
// markup either draws it as its characters or, where it draws markup, says so. A rich text edit
// counts as drawing markup when its document lays out an image or keeps a link other than http,
// https or mailto.

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace rozi::test {

struct DrawnOutsideText {
    QStringList asText;    // the items showing the markup as its characters
    QStringList asMarkup;  // the items drawing it as markup (an image, a bold run, a live link)
};

inline QString describeItem(const QQuickItem *item) {
    if (!item->objectName().isEmpty()) return item->objectName();
    const QQuickItem *named = item->parentItem();
    while (named && named->objectName().isEmpty()) named = named->parentItem();
    return QString::fromLatin1(item->metaObject()->className()) + QStringLiteral(" in ") +
           (named ? named->objectName() : QStringLiteral("the window"));
}

// Whether a document lays out an image or holds a link the App would not open.
inline bool documentDrawsMarkup(const QTextDocument &document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) return true;
            const QString href = format.anchorHref();
            if (href.isEmpty()) continue;
            const QString scheme = QUrl(href).scheme().toLower();
            if (scheme != u"http" && scheme != u"https" && scheme != u"mailto") return true;
        }
    }
    return false;
}

// The text of an edit's document (a rich edit's `text` reads as its HTML).
inline QString documentText(QQuickItem *edit) {
    auto *handle = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return handle && handle->textDocument() ? handle->textDocument()->toPlainText() : QString();
}

inline void collectOutsideText(QQuickItem *item, const QString &markup, DrawnOutsideText &out) {
    if (!item || !item->isVisible()) return;
    const QString text = item->property("text").toString();
    auto *handle = item->property("textDocument").value<QQuickTextDocument *>();
    const bool plain = item->property("textFormat").isValid() ? item->property("textFormat").toInt() == Qt::PlainText
                                                                : true;  // TextInput: always plain
    if (handle && handle->textDocument() && !plain) {
        const QTextDocument &document = *handle->textDocument();
        if (documentDrawsMarkup(document)) out.asMarkup << describeItem(item);
        else if (document.toPlainText().contains(markup)) out.asText << describeItem(item);
        else if (text.contains(markup)) out.asMarkup << describeItem(item);
    } else if (text.contains(markup)) {
        (plain ? out.asText : out.asMarkup) << describeItem(item);
    }
    for (QQuickItem *child : item->childItems()) collectOutsideText(child, markup, out);
}

// The shown items under `root` (itself included) whose text holds `markup`.
inline DrawnOutsideText drawnOutsideText(QQuickItem *root, const QString &markup) {
    DrawnOutsideText out;
    collectOutsideText(root, markup, out);
    return out;
}

}  // namespace rozi::test
