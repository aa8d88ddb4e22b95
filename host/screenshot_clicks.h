#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QQuickItem;
class QQuickWindow;

// The first item named `objectName`, in tree order, under the content of `windows` (popups sit
// in each window's overlay) that a user could press: shown, with a size, its centre inside its
// window and inside every clipping ancestor, once the flickables around it have scrolled it into
// view as a user would. Null when no item qualifies.
QQuickItem *findPressableItem(const QList<QQuickWindow *> &windows, const QString &objectName);

// Presses and releases the left mouse button at the centre of `item`, through its window.
void pressItem(QQuickItem *item);

// Presses at the centre of `item` and moves the pointer `distance` to the right in small steps, as
// a finger pulling a row sideways; releases it at the end unless `hold`.
void dragItemRight(QQuickItem *item, int distance, bool hold);

// Types `text` into the item of `window` that has the active focus, one key press and release for
// each character, as a keyboard would. False (nothing typed) when no item but the window's own
// content has the focus.
bool typeIntoFocusedItem(QQuickWindow *window, const QString &text);

// The screenshot mode's `--click` names, pressed one after another: each is looked for two frames
// after the previous press (or after start()), again every 100 ms while it is not there yet, for
// at most `patience`; finished() carries an empty error after the last press, or the error that
// ended the run (nothing is pressed after it).
class ScreenshotClicks : public QObject {
    Q_OBJECT
public:
    using WindowsSource = std::function<QList<QQuickWindow *>()>;
    ScreenshotClicks(QQuickWindow *window, QStringList objectNames, std::chrono::milliseconds patience,
                     QObject *parent = nullptr);
    // The windows searched besides the main one (default: the application's visible Quick windows).
    void setWindowsSource(WindowsSource source) { windows_ = std::move(source); }
    void start();

    static constexpr std::chrono::milliseconds kDefaultPatience{2000};
    // Steps other than a press: pull the named item 120 px to the right and let go (`--swipe`), or
    // 60 px and hold it there for the picture (`--pull`).
    static QString swipeStep(const QString &objectName) { return QStringLiteral("\x1fswipe:") + objectName; }
    static QString pullStep(const QString &objectName) { return QStringLiteral("\x1fpull:") + objectName; }

signals:
    void finished(const QString &error);

private:
    void seekNext();
    void lookUp();
    void afterFrames(int count, std::function<void()> then);

    QPointer<QQuickWindow> window_;
    QStringList names_;
    std::chrono::milliseconds patience_;
    WindowsSource windows_;
    qsizetype index_ = 0;
    QElapsedTimer looking_;
};
