#pragma once

// Lays Markdown a model wrote (a recap, detailed notes) into a TextEdit's own document as the safe
// rich text of markdownRichText, without the HTML round trip: parsing that HTML cost the Details
// tab's first frame more than the Markdown itself. The edit's `text` still reads as its HTML.
// Declared inside the edit, it fills the document first when the window polishes its items, after
// the layouts that size the edit (a page being built passes through narrower widths first) and after
// the edit has completed (which empties its document); later texts go in at once.

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>

class QTextDocument;

class RichMarkdownFill : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The edit's `textDocument`.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    // The text is a recap: its display form is shown (recapMarkdownForDisplay).
    Q_PROPERTY(bool recap READ recap WRITE setRecap NOTIFY recapChanged)
public:
    explicit RichMarkdownFill(QQuickItem *parent = nullptr);

    QQuickTextDocument *document() const { return document_; }
    void setDocument(QQuickTextDocument *document);
    QString markdown() const { return markdown_; }
    void setMarkdown(const QString &markdown);
    bool recap() const { return recap_; }
    void setRecap(bool recap);

signals:
    void documentChanged();
    void markdownChanged();
    void recapChanged();

protected:
    void updatePolish() override;

private:
    void requestFill();
    // Fills the document when what it shows would differ.
    void fill();

    QPointer<QQuickTextDocument> document_;
    QString markdown_;
    bool recap_ = false;
    // The document last filled (none before the first text) and what it was given.
    QPointer<QTextDocument> filledDocument_;
    QString filled_;
};
