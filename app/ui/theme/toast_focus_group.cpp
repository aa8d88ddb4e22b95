#include "ui/theme/toast_focus_group.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>
#include <vector>

namespace {

std::vector<ToastFocusGroup *> &groups() {
    static std::vector<ToastFocusGroup *> all;
    return all;
}

bool isWithin(const QQuickItem *item, const QQuickItem *ancestor) {
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == ancestor) return true;
    return false;
}

bool takesTabFocus(const QQuickItem *item) {
    return item && item->isVisible() && item->isEnabled() && item->activeFocusOnTab();
}

// Hands Tab and Shift+Tab of a window to the toast group that holds the focused item.
class TabRouter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const bool backtab = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (!tab && !backtab) return false;
        auto *window = qobject_cast<QQuickWindow *>(watched);
        QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
        if (!focused) return false;
        for (ToastFocusGroup *group : groups())
            if (group->step(focused, tab)) return true;
        return false;
    }
};

}  // namespace

ToastFocusGroup::ToastFocusGroup(QObject *parent) : QObject(parent) { groups().push_back(this); }

ToastFocusGroup::~ToastFocusGroup() {
    auto &all = groups();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void ToastFocusGroup::setScope(QObject *scope) {
    if (scope_ == scope) return;
    scope_ = scope;
    watch();
    emit changed();
}

QList<QQuickItem *> ToastFocusGroup::buttons() const {
    QList<QQuickItem *> out;
    for (const auto &b : buttons_)
        if (b) out << b.data();
    return out;
}

void ToastFocusGroup::setButtons(const QList<QQuickItem *> &buttons) {
    buttons_.clear();
    for (QQuickItem *b : buttons) buttons_ << QPointer<QQuickItem>(b);
    watch();
    emit changed();
}

void ToastFocusGroup::watch() {
    // One router per window, installed the first time a group lives in it.
    QQuickItem *any = qobject_cast<QQuickItem *>(scope_.data());
    QQuickWindow *window = any ? any->window() : nullptr;
    if (!window) return;
    if (window->findChild<QObject *>(QStringLiteral("roziToastTabRouter"), Qt::FindDirectChildrenOnly)) return;
    auto *router = new TabRouter(window);
    router->setObjectName(QStringLiteral("roziToastTabRouter"));
    window->installEventFilter(router);
}

QQuickItem *ToastFocusGroup::fencedScope() const {
    // The toasts are a popup of their own, which the window's order does not enter, and a popup's
    // item keeps Tab inside itself: the scope's controls and the buttons are one cycle either way.
    return qobject_cast<QQuickItem *>(scope_.data());
}

QList<QQuickItem *> ToastFocusGroup::order(QQuickItem *fence) const {
    QList<QQuickItem *> out;
    // The scope's own controls in the window's order, which cycles inside the fence.
    QQuickItem *item = fence;
    for (int guard = 0; guard < 1000; ++guard) {
        item = item->nextItemInFocusChain(true);
        if (!item || item == fence || out.contains(item) || !isWithin(item, fence)) break;
        if (takesTabFocus(item)) out << item;
    }
    for (const auto &b : buttons_)
        if (takesTabFocus(b)) out << b.data();
    return out;
}

bool ToastFocusGroup::step(QQuickItem *focused, bool forward) {
    QQuickItem *fence = fencedScope();
    if (!fence) return false;
    const bool inButtons = std::any_of(buttons_.begin(), buttons_.end(), [&](const auto &b) { return b == focused; });
    if (!inButtons && !isWithin(focused, fence)) return false;
    const QList<QQuickItem *> items = order(fence);
    const qsizetype at = items.indexOf(focused);
    if (items.isEmpty() || at < 0) return false;
    const qsizetype n = items.size();
    QQuickItem *next = items[(at + (forward ? 1 : n - 1)) % n];
    next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
