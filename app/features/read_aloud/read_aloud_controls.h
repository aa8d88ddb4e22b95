#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AnswerSpeechService;
class QQuickItem;

// What the read-aloud buttons bind to: the service's active item, its preparing flag and whether
// controls show, and the toggle that starts or stops an item with the button's failure toast.
class ReadAloudControls : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ReadAloud)
    QML_SINGLETON
    Q_PROPERTY(QString activeItemId READ activeItemId NOTIFY stateChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY stateChanged)
    Q_PROPERTY(bool showReadAloudControl READ showReadAloudControl NOTIFY stateChanged)
    // Whether a stand-alone button shows anything on this platform.
    Q_PROPERTY(bool supported READ supported CONSTANT)
public:
    explicit ReadAloudControls(QObject *parent = nullptr);

    QString activeItemId() const;
    bool isPreparing() const;
    bool showReadAloudControl() const;
    bool supported() const;

    // Starts the shared availability check without waiting for it: once the window of `shown` has
    // drawn its next frame, when given (the first check starts the voice and asks for the sound
    // output, which would hold back the picture of the screen that holds the button). One check
    // waits at a time.
    Q_INVOKABLE void checkAvailability(QQuickItem *shown = nullptr);
    // Stops `itemId` when it is the active item, else reads `text` under it. A failure shows an
    // error toast titled `failureTitle` while `button` still exists.
    Q_INVOKABLE void toggle(QObject *button, const QString &text, const QString &itemId, const QString &failureTitle);
    // After the current frame's work: stops the reading when `itemId` is still the active item
    // (a stand-alone button that goes away).
    Q_INVOKABLE void stopIfActiveLater(const QString &itemId);
    Q_INVOKABLE QString speakableTodos(const QVariantList &todos) const;

signals:
    void stateChanged();

private:
    AnswerSpeechService *service();
    void follow();
    void startCheck();

    QPointer<AnswerSpeechService> followed_;
    // A check waits for a window's frame: the buttons made meanwhile share it.
    bool checkWaiting_ = false;
};
