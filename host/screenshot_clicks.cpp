#include "screenshot_clicks.h"

#include "scroll_into_view.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};
// A frame that does not come (a window that is not exposed draws none) is waited for this long.
constexpr std::chrono::milliseconds kFrameFallback{100};

// A name ending in "*" stands for every name it begins (an item named after a row's id).
bool nameMatches(const QString &objectName, const QString &name) {
    if (name.endsWith(QLatin1Char('*'))) return name.size() > 1 && objectName.startsWith(QStringView(name).chopped(1));
    return objectName == name;
}

bool pressable(QQuickItem *item) {
    if (!item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0) return false;
    QQuickWindow *window = item->window();
    if (!window) return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(QPointF(0, 0), QSizeF(window->size())).contains(centre)) return false;
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip() && !QRectF(0, 0, up->width(), up->height()).contains(up->mapFromScene(centre))) return false;
        // A stack view in a page transition takes no presses; the press waits for its end.
        if (up->inherits("QQuickStackView") && up->property("busy").toBool()) return false;
    }
    return true;
}

QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible()) return nullptr;
    if (nameMatches(item->objectName(), name) && pressable(item)) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

// An item of that name that shows and takes presses wherever it lies: one scrolled out of its view
// is scrolled to before it is pressed.
QQuickItem *findShownIn(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible()) return nullptr;
    if (nameMatches(item->objectName(), name) && item->isEnabled() && item->width() > 0 && item->height() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findShownIn(child, name)) return found;
    return nullptr;
}

QList<QQuickWindow *> visibleQuickWindows() {
    QList<QQuickWindow *> out;
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(w); quick && quick->isVisible()) out << quick;
    return out;
}

// A step as the user wrote it.
QString shownName(const QString &step) { return step.startsWith(QLatin1Char('\x1f')) ? step.mid(step.indexOf(QLatin1Char(':')) + 1) : step; }

// One mouse event delivered to the window as the pointer's own would be, with a time that only
// grows, so that a press after another is neither a double click nor a fast flick.
void sendMouse(QQuickWindow *window, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons, int stepMs = 1) {
    static quint64 timestamp = 0;
    timestamp += quint64(std::max(stepMs, 1));
    if (type == QEvent::MouseButtonPress) timestamp += quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(window->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    event.setTimestamp(timestamp);
    QCoreApplication::sendEvent(window, &event);
}

}  // namespace

QQuickItem *findPressableItem(const QList<QQuickWindow *> &windows, const QString &objectName) {
    if (objectName.isEmpty()) return nullptr;
    for (QQuickWindow *window : windows)
        if (window)
            if (QQuickItem *found = findIn(window->contentItem(), objectName)) return found;
    return nullptr;
}

void pressItem(QQuickItem *item) {
    QQuickWindow *window = item->window();
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // The pointer arrives first, as a mouse does, so that the press begins where it is.
    sendMouse(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    sendMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void dragItemRight(QQuickItem *item, int distance, bool hold) {
    QQuickWindow *window = item->window();
    const QPoint from = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    sendMouse(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int kStep = 6;
    for (int moved = kStep; moved <= distance; moved += kStep)
        sendMouse(window, QEvent::MouseMove, from + QPoint(moved, 0), Qt::NoButton, Qt::LeftButton, 8);
    if (!hold) sendMouse(window, QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::LeftButton, Qt::NoButton);
}

bool typeIntoFocusedItem(QQuickWindow *window, const QString &text) {
    if (!window) return false;
    QQuickItem *focused = window->activeFocusItem();
    if (!focused || focused == window->contentItem()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character outside the basic plane goes as one key with both of its halves.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        i += length - 1;
        const QChar first = character[0];
        // Letters and digits carry their key code, as a keyboard sends them; the rest only their text.
        const int key = first == QLatin1Char(' ')                                 ? int(Qt::Key_Space)
                        : first.unicode() < 0x80 && first.isLetterOrNumber() ? int(first.toUpper().unicode())
                                                                             : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(window, &release);
    }
    return true;
}

ScreenshotClicks::ScreenshotClicks(QQuickWindow *window, QStringList objectNames, std::chrono::milliseconds patience,
                                   QObject *parent)
    : QObject(parent), window_(window), names_(std::move(objectNames)), patience_(patience) {}

void ScreenshotClicks::start() {
    index_ = 0;
    seekNext();
}

void ScreenshotClicks::seekNext() {
    if (index_ >= names_.size()) {
        emit finished({});
        return;
    }
    afterFrames(2, [this] {
        looking_.start();
        lookUp();
    });
}

void ScreenshotClicks::lookUp() {
    if (!window_) {
        emit finished(QStringLiteral("--click %1: the window has gone").arg(shownName(names_[index_])));
        return;
    }
    QList<QQuickWindow *> windows{window_.data()};
    for (QQuickWindow *w : windows_ ? windows_() : visibleQuickWindows())
        if (w != window_) windows << w;
    // A step's kind and the objectName it names.
    QString name = names_[index_];
    int dragDistance = 0;
    bool hold = false;
    if (name.startsWith(QStringLiteral("\x1fswipe:"))) {
        name = name.mid(7);
        dragDistance = 120;
    } else if (name.startsWith(QStringLiteral("\x1fpull:"))) {
        name = name.mid(6);
        dragDistance = 60;
        hold = true;
    }
    if (QQuickItem *item = findPressableItem(windows, name)) {
        if (dragDistance > 0) dragItemRight(item, dragDistance, hold);
        else pressItem(item);
        ++index_;
        seekNext();
        return;
    }
    for (QQuickWindow *window : windows)
        if (QQuickItem *away = window && !name.isEmpty() ? findShownIn(window->contentItem(), name) : nullptr) {
            scrollIntoView(away);
            break;
        }
    if (looking_.elapsed() >= patience_.count()) {
        emit finished(QStringLiteral("--click %1: no item on screen has that objectName").arg(shownName(names_[index_])));
        return;
    }
    QTimer::singleShot(kPollInterval, this, [this] { lookUp(); });
}

void ScreenshotClicks::afterFrames(int count, std::function<void()> then) {
    if (count <= 0 || !window_) {
        then();
        return;
    }
    // One frame swapped, or the fallback when none comes; whichever is first counts.
    auto done = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto step = [this, done, connection, count, then] {
        if (std::exchange(*done, true)) return;
        QObject::disconnect(*connection);
        // On a fresh turn of the loop, not inside the render loop's signal.
        QTimer::singleShot(0, this, [this, count, then] { afterFrames(count - 1, then); });
    };
    *connection = connect(window_, &QQuickWindow::frameSwapped, this, step);
    QTimer::singleShot(kFrameFallback, this, step);
    window_->update();
}
