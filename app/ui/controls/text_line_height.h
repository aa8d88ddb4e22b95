#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

// Sets the line height of every paragraph of a text editor's document to `factor` times the
// font's (TextEdit has no line height of its own), and again whenever the text changes.
class TextLineHeight : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
    Q_PROPERTY(double factor READ factor WRITE setFactor NOTIFY changed)
public:
    explicit TextLineHeight(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return document_; }
    void setDocument(QQuickTextDocument *document);
    double factor() const { return factor_; }
    void setFactor(double factor);

    // The proportional line height (in percent) every block of `document` has.
    static void apply(QTextDocument *document, double factor);

signals:
    void changed();

private:
    void reapply();

    QPointer<QQuickTextDocument> document_;
    QMetaObject::Connection watch_;
    double factor_ = 1;
    bool applying_ = false;
};
