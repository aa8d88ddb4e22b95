#pragma once

// Lays Markdown a model wrote (a recap, detailed notes) into a TextEdit's own document as the safe
// rich text of markdownRichText, without the HTML round trip: parsing that HTML cost the Details
// tab's first frame more than the Markdown itself. The edit's `text` still reads as its HTML.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>
#include <QQmlParserStatus>

class QTextDocument;

class RichMarkdownFill : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The edit's `textDocument`.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    // The text is a recap: its display form is shown (recapMarkdownForDisplay).
    Q_PROPERTY(bool recap READ recap WRITE setRecap NOTIFY recapChanged)
public:
    explicit RichMarkdownFill(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return document_; }
    void setDocument(QQuickTextDocument *document);
    QString markdown() const { return markdown_; }
    void setMarkdown(const QString &markdown);
    bool recap() const { return recap_; }
    void setRecap(bool recap);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void documentChanged();
    void markdownChanged();
    void recapChanged();

private:
    // Fills the document again when what it shows would differ.
    void refill();

    QPointer<QQuickTextDocument> document_;
    QString markdown_;
    bool recap_ = false;
    bool complete_ = false;
    QPointer<QTextDocument> filledDocument_;
    QString filled_;
    bool hasFilled_ = false;
};
