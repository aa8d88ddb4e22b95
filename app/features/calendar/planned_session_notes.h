#pragma once

#include <QObject>
#include <QString>

class QTextDocument;

// The notes of a plan being edited: a rich-text document (its own, or a text area's once one is
// attached), the value a write stores (an untouched document gives back its stored value byte for
// byte, a blank one nothing) and a revision bumped on every change the format buttons follow.
class PlannedSessionNotes : public QObject {
    Q_OBJECT
public:
    explicit PlannedSessionNotes(QObject *parent = nullptr);

    // Replaces the notes with a stored value; that value is what an untouched document writes.
    void load(const QString &stored);
    QString plainText() const;
    // Replaces the notes with plain text (an edit).
    void setPlainText(const QString &text);
    int revision() const { return revision_; }
    // The value a write stores now.
    const QString &value() const { return value_; }
    // The document the notes editor shows: the own one until a text area's document is attached;
    // that one then holds the notes (and the own one again once it is destroyed).
    QTextDocument *document() const { return document_; }
    void attach(QTextDocument *document);
    // The text area's document goes to another editor: the notes move back into the own one.
    void detach(QTextDocument *document);
    // The format buttons: 0 bold, 1 italic, 2 underline, 3 bulleted list, 4 numbered list.
    bool isFormatActive(int format, int selectionStart, int selectionEnd) const;
    void toggleFormat(int format, int selectionStart, int selectionEnd);

signals:
    // Any change: the text, the document shown or the typing style.
    void changed();
    // The user changed the text (after `changed`).
    void edited();

private:
    void contentsChanged();
    void useOwn();
    QString computeValue() const;

    QTextDocument *own_ = nullptr;
    QTextDocument *document_ = nullptr;
    QString baseline_;      // the document as it opened, serialized
    QString initialValue_;  // and its stored value, kept while the document reads the same
    QString value_;         // the notes value now
    bool loading_ = false;
    int revision_ = 0;
};
