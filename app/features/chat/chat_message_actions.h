#pragma once

// What the chat elements ask of C++: copying an exchange with its toast, opening a link (only web
// and mail ones), the answer's time of day, the chip rows and keys of the input panel, and the
// follow-up chip taps.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ChatMessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Where copied text goes (the system clipboard unless set); tests replace it.
    using ClipboardWriter = std::function<void(const QString &)>;
    explicit ChatMessageActions(QObject *parent = nullptr);
    void setClipboardWriter(ClipboardWriter write) { write_ = std::move(write); }

    Q_INVOKABLE QString shareText(const QString &answer, const QString &question) const;
    // Puts the share text on the clipboard and shows the "copied" toast.
    Q_INVOKABLE void copy(const QString &answer, const QString &question);
    Q_INVOKABLE bool openLink(const QString &link) const;
    // The local time of day of a time in milliseconds since the epoch; empty for 0.
    Q_INVOKABLE QString timeOfDay(double milliseconds) const;
    // The exchange's read-aloud id: the request id, else "answer-" + time + "-" + `identity`.
    Q_INVOKABLE QString speechMessageId(const QString &requestId, double timestamp, const QString &identity) const;
    // The width of `label` on one line in the App's font at `pixelSize` and `weight` (100 … 900).
    Q_INVOKABLE double labelWidth(const QString &label, double pixelSize, int weight) const;
    // Rows of chip indices (see placePromptChipRows).
    Q_INVOKABLE QVariantList promptChipRows(const QVariantList &chipWidths, double available, double moreWidth) const;
    // 0: the field handles the key; 1: swallowed; 2: send.
    Q_INVOKABLE int inputKeyAction(int key, int modifiers, bool composing, const QString &text) const;
    Q_INVOKABLE QString followUpSetKey(const QString &source, const QStringList &followUps) const;
    // Counts a follow-up chip tap ("suggestion" or "chat" surface, index 0 to 2).
    Q_INVOKABLE void followUpTapped(int index, bool fromSuggestion);

private:
    ClipboardWriter write_;
};
