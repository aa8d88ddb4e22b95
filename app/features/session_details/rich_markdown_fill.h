#pragma once

// Lays Markdown a model wrote (a recap, detailed notes, a chat answer) into a TextEdit's own
// document as the safe rich text of markdownRichText, without the HTML round trip: parsing that
// HTML cost the Details tab's first frame more than the Markdown itself, and deeply nested lists
// made it take seconds. The edit's `text` still reads as its HTML.
// Declared inside the edit, it fills the document first when the window polishes its items, after
// the layouts that size the edit (a page being built passes through narrower widths first) and after
// the edit has completed (which empties its document); later texts go in at once. While not ready
// it leaves the document to the edit: it empties it only when nothing else wrote to it since its
// own fill, and its next text waits for the polish again (after the edit's own bindings).
// The text is `markdown`, or the property `sourceProperty` of `source`, read here on its change
// signal: a long recap then never becomes a script string (every such string counts towards the
// script heap's next collection, and the page's bindings are evaluated several times as it opens).

#include "ui/controls/markdown_rich_text.h"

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
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString sourceProperty READ sourceProperty WRITE setSourceProperty NOTIFY sourceChanged)
    // False while the edit has no width yet, or shows a text of its own: nothing is filled then.
    Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)
    // The text is a recap: its display form is shown (recapMarkdownForDisplay).
    Q_PROPERTY(bool recap READ recap WRITE setRecap NOTIFY recapChanged)
    // Images show as their alt text (else their address) instead of vanishing; nothing is loaded.
    Q_PROPERTY(bool imagesAsText READ imagesAsText WRITE setImagesAsText NOTIFY imagesAsTextChanged)
    // With imagesAsText, an image without alt text shows its address (else it vanishes).
    Q_PROPERTY(bool imageAddresses READ imageAddresses WRITE setImageAddresses NOTIFY imagesAsTextChanged)
public:
    explicit RichMarkdownFill(QQuickItem *parent = nullptr);

    QQuickTextDocument *document() const { return document_; }
    void setDocument(QQuickTextDocument *document);
    QString markdown() const { return markdown_; }
    void setMarkdown(const QString &markdown);
    bool recap() const { return recap_; }
    void setRecap(bool recap);
    bool imagesAsText() const { return imagesAsText_; }
    void setImagesAsText(bool asText);
    bool imageAddresses() const { return imageAddresses_; }
    void setImageAddresses(bool addresses);
    QObject *source() const { return source_; }
    void setSource(QObject *source);
    QString sourceProperty() const { return sourceProperty_; }
    void setSourceProperty(const QString &name);
    bool ready() const { return ready_; }
    void setReady(bool ready);

signals:
    void documentChanged();
    void markdownChanged();
    void recapChanged();
    void imagesAsTextChanged();
    void sourceChanged();
    void readyChanged();

protected:
    void updatePolish() override;

private slots:
    void requestFill();
    void redrawEdit();

private:
    void follow();
    QString text() const;
    MarkdownImages imageForm() const;
    // Fills the document when what it shows would differ.
    void fill();
    // Has the edit build scene nodes only for the lines in its view.
    void observeViewport(QQuickItem *edit);

    QPointer<QQuickTextDocument> document_;
    QString markdown_;
    bool recap_ = false;
    bool imagesAsText_ = false;
    bool imageAddresses_ = true;
    QPointer<QObject> source_;
    QString sourceProperty_;
    QMetaObject::Connection sourceConnection_;
    bool ready_ = true;
    // The document last filled (none before the first text) and what it was given.
    QPointer<QTextDocument> filledDocument_;
    QString filled_;
    QString filledSource_;
    MarkdownImages filledImages_ = MarkdownImages::Dropped;
    int filledRevision_ = -1;  // the document's revision after the fill
    bool filledAsRecap_ = false;
    QPointer<QQuickItem> observedEdit_;
};
