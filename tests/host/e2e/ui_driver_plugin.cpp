// A test-only driver of the running App, loaded into `rozi` as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=roziuidriver, QT_PLUGIN_PATH naming this build's plugin folder), so the
// shipped program runs unchanged. It reads one command a line on standard input, carries it out on
// the App's windows and answers on standard error with one line: "ROZI_DRIVER ok <command>[ <value>]"
// or "ROZI_DRIVER fail <command>: <why>". Commands:
//   click NAME        waits until an item of that objectName is visible, enabled, opaque and still
//                     for half a second (scrolled into view first when a list holds it out of
//                     sight), then presses and releases the left button at its centre
//   clickWhere NAME PROP VALUE   the same, for the item of that name whose property PROP reads VALUE
//   wait NAME         waits until such an item is visible
//   waitGone NAME     waits until no item of that name is visible
//   waitProp NAME PROP VALUE   waits until its property PROP reads VALUE (the rest of the line)
//   waitText TEXT     waits until a visible item's `text` contains TEXT (the rest of the line)
//   print NAME PROP   answers the property of the first visible item of that name (or, when none
//                     is visible, of the first one)
//   printWhere NAME PROP VALUE OUT   answers the property OUT of the visible item of that name whose
//                     property PROP reads VALUE
//   record NAME PROP  from now on notes each new value of PROP of the visible item of that name: the
//                     item is looked for every 5 ms and, once found, each change it signals is noted
//                     (an empty value is not); with "*" in NAME, each value noted is those of every
//                     shown item of the name, in the order of the screen's tree, joined by " + "
//   recorded NAME PROP   answers the values noted since `record`, in order, joined by " | "
//   count NAME        from now on counts the items of that name that are shown, each one once (looked
//                     for every 5 ms): an item made anew counts again
//   counted NAME      answers how many were counted since `count`
//   type TEXT         types TEXT (the rest of the line) into the item that has the focus
//   shot PATH         saves a picture of the main window
//   resize W H        resizes the main window to W × H pixels (answered once it has that size)
//   clipboard         answers the text on the App's clipboard
//   drop PATH...      drags those local files (separated by spaces) onto the middle of the main window
//                     and drops them there, as a file manager would
//   audit             answers what a keyboard or screen-reader user would miss in the shown windows
//                     (accessibility_audit.h): "clean", or each fault, joined by " ; "
//   key KEY           presses and releases KEY (Tab, Backtab, Up, Down, Left, Right, Return, Enter,
//                     Space, Escape) in the window that has the focus and answers the place of the
//                     item that has the focus after it
//   focused           answers the place of the item that has the keyboard focus
//   tabwalk N         presses Tab until the focus comes back to where the first press put it (at most
//                     N presses) and answers each stop's place, joined by " ; ", after "hidden:" the
//                     stops a user cannot see (an item transparent, of no size or out of view)
//   quit              ends the App's event loop
// A NAME with "*" in it names the items whose whole objectName matches it ("*" any text). Every wait gives up
// after 60 s.
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QImage>
#include <QHash>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QUrl>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QMetaProperty>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

#include "accessibility_audit.h"
#include "scroll_into_view.h"
#include "window_drop.h"

#include <cstdio>
#include <deque>
#include <optional>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 60'000;
constexpr int kPollMs = 50;
constexpr int kStillMs = 500;
constexpr int kWatchMs = 5;

void answer(const QByteArray &line) {
    std::fprintf(stderr, "ROZI_DRIVER %s\n", line.constData());
    std::fflush(stderr);
}

double effectiveOpacity(const QQuickItem *item) {
    double opacity = 1;
    for (const QQuickItem *p = item; p; p = p->parentItem()) opacity *= p->opacity();
    return opacity;
}

bool shownInEffect(const QQuickItem *item) {
    return item->isVisible() && item->width() > 0 && item->height() > 0 && effectiveOpacity(item) > 0.01;
}

void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &visit) {
    if (!item || !visit(item)) return;
    for (QQuickItem *child : item->childItems()) collect(child, visit);
}

// The first item in the visual trees of the App's windows that passes `test`.
QQuickItem *findItem(const std::function<bool(QQuickItem *)> &test) {
    QQuickItem *found = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible()) continue;
        collect(quick->contentItem(), [&](QQuickItem *item) {
            if (found) return false;
            if (test(item)) found = item;
            return !found;
        });
        if (found) break;
    }
    return found;
}

bool named(const QQuickItem *item, const QString &name) {
    if (!name.contains(u'*')) return item->objectName() == name;
    static QHash<QString, QRegularExpression> patterns;
    auto it = patterns.find(name);
    if (it == patterns.end())
        it = patterns.insert(name, QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                       name, QRegularExpression::UnanchoredWildcardConversion) + u'$'));
    return it->match(item->objectName()).hasMatch() && it->match(item->objectName()).capturedStart() == 0;
}

QQuickItem *shownItem(const QString &name) {
    return findItem([&](QQuickItem *item) { return named(item, name) && shownInEffect(item); });
}

// Every shown item of that name, in the order of the visual trees.
QList<QQuickItem *> shownItems(const QString &name) {
    QList<QQuickItem *> items;
    findItem([&](QQuickItem *item) {
        if (named(item, name) && shownInEffect(item)) items << item;
        return false;
    });
    return items;
}

// Why no item of that name counts as shown: how many there are, and the first one's state.
QByteArray notShown(const QString &name) {
    int count = 0;
    QQuickItem *first = nullptr;
    findItem([&](QQuickItem *item) {
        if (named(item, name) && !count++) first = item;
        return false;
    });
    if (!first) return "no item named " + name.toUtf8();
    const double opacity = effectiveOpacity(first);
    return QStringLiteral("%1 items named %2, none shown; the first: visible=%3 opacity=%4 size=%5x%6")
        .arg(count)
        .arg(name)
        .arg(first->isVisible())
        .arg(opacity)
        .arg(first->width())
        .arg(first->height())
        .toUtf8();
}

// Calls `fire` for each signal connected to it.
class Relay : public QObject {
    Q_OBJECT
public:
    std::function<void()> onFire;
public Q_SLOTS:
    void fire() { onFire(); }
};

class UiDriver : public QObject {
public:
    UiDriver() {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, &UiDriver::readInput);
        poll_.setInterval(kPollMs);
        connect(&poll_, &QTimer::timeout, this, &UiDriver::step);
        watch_.setInterval(kWatchMs);
        connect(&watch_, &QTimer::timeout, this, &UiDriver::note);
        relay_.onFire = [this] { note(); };
    }

private:
    void readInput() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, n);
                continue;
            }
            if (n == 0) input_->setEnabled(false);  // the test has gone: finish what was asked
            break;
        }
        for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
            const QByteArray line = pending_.left(end).trimmed();
            pending_.remove(0, end + 1);
            if (!line.isEmpty()) commands_.push_back(line);
        }
        if (!poll_.isActive() && !commands_.empty()) begin();
    }

    void begin() {
        clock_.start();
        lastItem_ = nullptr;
        poll_.start();
        step();
    }

    void finish(const QByteArray &line) {
        answer(line);
        commands_.pop_front();
        if (commands_.empty()) poll_.stop();
        else begin();
    }

    // One attempt at the current command; it stays current until it succeeds or times out.
    void step() {
        if (clicking_) return;  // a click's or key's own event processing, not a new attempt
        if (commands_.empty()) {
            poll_.stop();
            return;
        }
        const QByteArray command = commands_.front();
        const QList<QByteArray> words = command.split(' ');
        const QByteArray verb = words.value(0);
        const QString name = QString::fromUtf8(words.value(1));
        auto rest = [&](int from) {
            QList<QByteArray> tail = words.mid(from);
            return QString::fromUtf8(tail.join(' '));
        };
        std::optional<QByteArray> done;
        QByteArray why = notShown(name);
        if (verb == "click" || verb == "clickWhere") {
            const QByteArray property = words.value(2);
            const QString want = rest(3);
            QQuickItem *target = verb == "click" ? shownItem(name) : findItem([&](QQuickItem *i) {
                return named(i, name) && shownInEffect(i) && i->property(property.constData()).toString() == want;
            });
            if (QQuickItem *item = target) {
                scrollIntoView(item);
                const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                why = "not enabled";
                if (item->isEnabled()) {
                    why = "still moving or fading in";
                    // The same item, opaque and in one place for a while: a page or sheet that
                    // slides or fades in is clicked where it rests.
                    const bool still = item == lastItem_ && centre == lastCentre_ && effectiveOpacity(item) >= 0.99;
                    if (!still) {
                        lastItem_ = item;
                        lastCentre_ = centre;
                        stillSince_.start();
                    } else if (stillSince_.elapsed() >= kStillMs) {
                        clicking_ = true;
                        click(item->window(), centre);
                        clicking_ = false;
                        done = "ok " + command;
                    }
                }
            }
        } else if (verb == "wait") {
            if (shownItem(name)) done = "ok " + command;
        } else if (verb == "waitGone") {
            why = "still shown";
            if (!shownItem(name)) done = "ok " + command;
        } else if (verb == "waitProp") {
            const QByteArray property = words.value(2);
            const QString want = rest(3);
            QQuickItem *item = findItem([&](QQuickItem *i) {
                return named(i, name) && shownInEffect(i) && i->property(property.constData()).toString() == want;
            });
            if (item) done = "ok " + command;
            else if (QQuickItem *other = shownItem(name))
                why = "it reads " + other->property(property.constData()).toString().toUtf8();
        } else if (verb == "waitText") {
            const QString want = rest(1);
            QQuickItem *item = findItem([&](QQuickItem *i) {
                return shownInEffect(i) && i->property("text").toString().contains(want);
            });
            why = "no visible text";
            if (item) done = "ok " + command;
        } else if (verb == "print") {
            QQuickItem *item = shownItem(name);
            if (!item) item = findItem([&](QQuickItem *i) { return named(i, name); });
            if (item)
                done = "ok " + command + " " + item->property(words.value(2).constData()).toString().toUtf8();
        } else if (verb == "printWhere") {
            const QByteArray property = words.value(2);
            const QString want = QString::fromUtf8(words.value(3));
            QQuickItem *item = findItem([&](QQuickItem *i) {
                return named(i, name) && shownInEffect(i) && i->property(property.constData()).toString() == want;
            });
            if (item) done = "ok " + command + " " + item->property(words.value(4).constData()).toString().toUtf8();
        } else if (verb == "record") {
            recorded_[name + u' ' + QString::fromUtf8(words.value(2))].clear();
            watch_.start();
            note();
            done = "ok " + command;
        } else if (verb == "recorded") {
            const auto it = recorded_.find(name + u' ' + QString::fromUtf8(words.value(2)));
            why = "not recorded";
            if (it != recorded_.end()) done = "ok " + command + " " + it->join(QStringLiteral(" | ")).toUtf8();
        } else if (verb == "count") {
            counted_[name].clear();
            watch_.start();
            note();
            done = "ok " + command;
        } else if (verb == "counted") {
            const auto it = counted_.find(name);
            why = "not counted";
            if (it != counted_.end()) done = "ok " + command + " " + QByteArray::number(it->size());
        } else if (verb == "type") {
            QQuickWindow *window = nullptr;
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible() && q->activeFocusItem() && !window) window = q;
            why = "nothing has the focus";
            if (window) {
                for (const QChar c : rest(1)) {
                    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                    QCoreApplication::sendEvent(window, &press);
                    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                    QCoreApplication::sendEvent(window, &release);
                }
                done = "ok " + command;
            }
        } else if (verb == "shot") {
            QQuickWindow *window = nullptr;
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible() && !window) window = q;
            why = "no window";
            if (window) {
                const QImage image = window->grabWindow();
                done = !image.isNull() && image.save(name, "PNG") ? "ok " + command : "fail " + command + ": not saved";
            }
        } else if (verb == "resize") {
            QQuickWindow *window = nullptr;
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible() && !window) window = q;
            const int width = words.value(1).toInt(), height = words.value(2).toInt();
            why = width < 320 || height < 240 ? "wants WIDTH HEIGHT of at least 320 240" : "no window";
            if (window && width >= 320 && height >= 240) {
                if (window->size() != QSize(width, height)) window->resize(width, height);
                else done = "ok " + command;  // answered once the window has taken the size
            }
        } else if (verb == "clipboard") {
            QClipboard *clipboard = QGuiApplication::clipboard();
            why = "no clipboard";
            if (clipboard) done = "ok " + command + " " + clipboard->text().toUtf8();
        } else if (verb == "drop") {
            QQuickWindow *window = nullptr;
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible() && !window) window = q;
            why = "no window";
            if (window) {
                QList<QUrl> urls;
                for (const QByteArray &path : words.mid(1)) urls << QUrl::fromLocalFile(QString::fromUtf8(path));
                done = dropOnWindow(window, urls) ? "ok " + command : "fail " + command + ": the window refused the drag";
            }
        } else if (verb == "audit") {
            accessibility_audit::wakeControls();
            const QStringList found = accessibility_audit::faults();
            done = "ok " + command + " " + (found.isEmpty() ? QByteArray("clean") : found.join(QStringLiteral(" ; ")).toUtf8());
        } else if (verb == "key") {
            why = "nothing has the focus or the key is unknown";
            const std::optional<Qt::Key> key = keyNamed(words.value(1));
            if (QQuickWindow *window = focusedWindow(); window && key) {
                clicking_ = true;
                QTest::keyClick(window, *key);
                clicking_ = false;
                QQuickItem *now = window->activeFocusItem();
                done = "ok " + command + " " + (now ? accessibility_audit::place(now).toUtf8() : QByteArray("none"));
            }
        } else if (verb == "focused") {
            why = "nothing has the focus";
            if (QQuickWindow *window = focusedWindow(); window && window->activeFocusItem())
                done = "ok " + command + " " + accessibility_audit::place(window->activeFocusItem()).toUtf8();
        } else if (verb == "tabwalk") {
            why = "nothing has the focus";
            if (QQuickWindow *window = focusedWindow()) {
                QStringList stops, hidden;
                QQuickItem *first = nullptr;
                for (int i = 0, n = std::clamp(words.value(1).toInt(), 1, 500); i < n; ++i) {
                    clicking_ = true;
                    QTest::keyClick(window, Qt::Key_Tab);
                    clicking_ = false;
                    QQuickItem *now = window->activeFocusItem();
                    if (!now || now == first) break;
                    if (!first) first = now;
                    const QString where = accessibility_audit::place(now);
                    stops << where;
                    if (!accessibility_audit::seen(now)) hidden << where;
                }
                done = "ok " + command + " " + stops.join(QStringLiteral(" ; ")).toUtf8() + " hidden: " +
                       hidden.join(QStringLiteral(" ; ")).toUtf8();
            }
        } else if (verb == "quit") {
            answer("ok " + command);
            commands_.clear();
            poll_.stop();
            QCoreApplication::exit(0);
            return;
        } else {
            done = "fail " + command + ": unknown command";
        }
        if (!done && clock_.elapsed() > kWaitMs) done = "fail " + command + ": " + why;
        if (done) finish(*done);
    }

    // The window the keys go to: the focused one, else (a display whose windows nobody activated,
    // as a bare X server without a window manager) the first shown one, activated first.
    static QQuickWindow *focusedWindow() {
        if (auto *focused = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()); focused && focused->isVisible()) return focused;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible() && q->activeFocusItem()) return q;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isVisible()) {
                q->requestActivate();
                QElapsedTimer waited;
                waited.start();
                while (QGuiApplication::focusWindow() != q && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return QGuiApplication::focusWindow() == q ? q : nullptr;
            }
        return nullptr;
    }

    static std::optional<Qt::Key> keyNamed(const QByteArray &name) {
        static const QHash<QByteArray, Qt::Key> keys = {
            {"Tab", Qt::Key_Tab},   {"Backtab", Qt::Key_Backtab}, {"Up", Qt::Key_Up},       {"Down", Qt::Key_Down},
            {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right},     {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
            {"Space", Qt::Key_Space}, {"Escape", Qt::Key_Escape},
        };
        const auto it = keys.constFind(name);
        return it == keys.constEnd() ? std::nullopt : std::optional<Qt::Key>(*it);
    }

    // One look at every recorded item: a value unlike the last one noted is added; and at every
    // counted name: an item not seen before is added.
    void note() {
        for (auto it = counted_.begin(); it != counted_.end(); ++it) {
            QQuickItem *item = shownItem(it.key());
            // A deleted item's pointer is null, so one made later at its address is not taken for it.
            if (item && !it->contains(item)) it->append(item);
        }
        for (auto it = recorded_.begin(); it != recorded_.end(); ++it) {
            const qsizetype space = it.key().indexOf(u' ');
            const QString name = it.key().left(space);
            QList<QQuickItem *> items;
            if (name.contains(u'*')) items = shownItems(name);
            else if (QQuickItem *item = shownItem(name)) items << item;
            if (items.isEmpty()) continue;
            const QByteArray property = it.key().mid(space + 1).toUtf8();
            QStringList values;
            for (QQuickItem *item : items) {
                QList<QPointer<QQuickItem>> &watched = watched_[it.key()];
                // A deleted item's pointer is null, so one made later at its address is watched anew.
                if (!watched.contains(item)) {
                    // Its own change signal, so that a change undone before the next look is seen too.
                    watched.removeIf([](const QPointer<QQuickItem> &p) { return p.isNull(); });
                    watched.append(item);
                    const QMetaProperty meta = item->metaObject()->property(item->metaObject()->indexOfProperty(property.constData()));
                    if (meta.hasNotifySignal())
                        connect(item, meta.notifySignal(), &relay_, relay_.metaObject()->method(relay_.metaObject()->indexOfSlot("fire()")));
                }
                const QString one = item->property(property.constData()).toString();
                if (!one.isEmpty()) values << one;
            }
            const QString value = values.join(QStringLiteral(" + "));
            // An emptied text reads as nothing shown (a tile is cleared as it goes), so is not noted.
            if (!value.isEmpty() && (it->isEmpty() || it->last() != value)) it->append(value);
        }
    }

    // Through the window system's path, as a mouse's events come. Events sent straight to the
    // window leave the press position the toolkit records where the last real press was, so a
    // list's drag handlers read the click as a drag from there and take it from the row's tap.
    static void click(QQuickWindow *window, QPointF at) {
        QTest::mouseMove(window, at.toPoint());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }

    QSocketNotifier *input_ = nullptr;
    QByteArray pending_;
    std::deque<QByteArray> commands_;
    QTimer poll_;
    QTimer watch_;
    QHash<QString, QStringList> recorded_;  // "NAME PROP" → the values noted, in order
    QHash<QString, QList<QPointer<QQuickItem>>> watched_;  // "NAME PROP" → the items whose change signal is connected
    QHash<QString, QList<QPointer<QQuickItem>>> counted_;  // NAME → the items of that name seen since `count`
    Relay relay_;
    QElapsedTimer clock_;
    QPointer<QQuickItem> lastItem_;
    QPointF lastCentre_;
    QElapsedTimer stillSince_;
    bool clicking_ = false;
};

class UiDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ui_driver.json")
public:
    QObject *create(const QString &key, const QString &) override {
        if (key.compare(QLatin1String("roziuidriver"), Qt::CaseInsensitive) != 0) return nullptr;
        answer("ready");
        return new UiDriver;
    }
};

}  // namespace

#include "ui_driver_plugin.moc"
