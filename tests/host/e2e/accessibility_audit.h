#pragma once

// What a keyboard or screen-reader user meets in the App's shown windows, read by the UI driver
// (ui_driver_plugin.cpp): every shown, enabled control (a button, menu item, switch, check box,
// field, list, slider or a row that takes a click) must be in the accessibility tree, carry a plain
// name there and be reachable by Tab (itself, or a list that leads through its rows with the
// arrows); no accessible name and no plain text carries markup. Each fault names the item by its
// place: "named ancestors/ item [its text]: what is wrong".
#include <QAccessible>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <functional>

namespace accessibility_audit {

inline double opacityInEffect(const QQuickItem *item) {
    double opacity = 1;
    for (const QQuickItem *p = item; p; p = p->parentItem()) opacity *= p->opacity();
    return opacity;
}

// Shown where a user can see it: visible, of some size, not transparent, and at least partly inside
// the window and every clipping item around it (a list row scrolled away, a page slid aside is not).
inline bool seen(const QQuickItem *item) {
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0 || opacityInEffect(item) < 0.05) return false;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QQuickWindow *window = item->window();
    if (!window || !box.intersects(QRectF(QPointF(0, 0), QSizeF(window->size())))) return false;
    for (const QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->clip() && !box.intersects(up->mapRectToScene(QRectF(0, 0, up->width(), up->height())))) return false;
    return true;
}

inline bool inheritsAny(const QObject *object, std::initializer_list<const char *> classes) {
    for (const char *name : classes)
        if (object->inherits(name)) return true;
    return false;
}

// An item's short name: its objectName, else its QML type; with its text when it shows one.
inline QString describe(const QQuickItem *item) {
    QString name = item->objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(item->metaObject()->className());
        name.remove(QRegularExpression(QStringLiteral("_QML(TYPE)?_\\d+$")));
        name.remove(QRegularExpression(QStringLiteral("^QQuick")));
    }
    const QString text = item->property("text").toString().simplified();
    if (!text.isEmpty()) name += QStringLiteral(" [") + (text.size() > 40 ? text.left(40) + QChar(0x2026) : text) + u']';
    return name;
}

// The item's place: its three nearest named ancestors, then itself.
inline QString place(const QQuickItem *item) {
    QStringList names;
    for (const QQuickItem *up = item->parentItem(); up && names.size() < 3; up = up->parentItem())
        if (!up->objectName().isEmpty()) names.prepend(up->objectName());
    names << describe(item);
    return names.join(u'/');
}

// Markup a reader would speak or a plain text would show as it is.
inline bool carriesMarkup(const QString &text) {
    static const QRegularExpression markup(
        QStringLiteral("</?(b|i|u|a|br|p|span|font|strong|em|div|img|h[1-6]|ul|ol|li|tt|code|small|big|sub|sup)\\b[^>]*>|"
                       "&(amp|lt|gt|quot|apos|nbsp|#\\d+|#x[0-9a-fA-F]+);"),
        QRegularExpression::CaseInsensitiveOption);
    return markup.match(text).hasMatch();
}

// Every object the accessibility tree under `iface` holds, with its name.
inline void treeObjects(QAccessibleInterface *iface, QHash<const QObject *, QString> *out, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 400) return;
    if (QObject *object = iface->object()) out->insert(object, iface->text(QAccessible::Name));
    for (int i = 0; i < iface->childCount(); ++i) treeObjects(iface->child(i), out, depth + 1);
}

inline void eachItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit) {
    if (!item || !item->isVisible()) return;
    visit(item);
    for (QQuickItem *child : item->childItems()) eachItem(child, visit);
}

// Whether the pointer shape over `handlerOwner` (by a HoverHandler or a MouseArea) is the hand a
// pressable thing shows.
inline bool showsHand(const QObject *object) {
    const QVariant shape = object->property("cursorShape");
    return shape.isValid() && shape.toInt() == Qt::PointingHandCursor && object->property("enabled").toBool();
}

// The control a user takes `item` for, or null: the Quick Controls that take input, and an item
// with a hand pointer over it (a clickable row or card made of plain items).
inline QQuickItem *controlOf(QQuickItem *item) {
    if (inheritsAny(item, {"QQuickAbstractButton", "QQuickComboBox", "QQuickSlider", "QQuickSpinBox", "QQuickRangeSlider",
                           "QQuickDial", "QQuickTumbler"}))
        return item;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
        if (item->property("readOnly").toBool()) return nullptr;
        // A combo box's or spin box's own editor belongs to its control.
        for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
            if (inheritsAny(up, {"QQuickComboBox", "QQuickSpinBox"})) return nullptr;
        return item;
    }
    if (item->inherits("QQuickMouseArea") && showsHand(item)) return item->parentItem();
    for (QObject *child : item->children())
        if ((child->inherits("QQuickHoverHandler") && showsHand(child)) ||
            (child->inherits("QQuickTapHandler") && child->property("enabled").toBool() &&
             (child->property("acceptedButtons").toInt() & Qt::LeftButton)))
            return item;
    return nullptr;
}

// Whether the item says a reader passes it by (`Accessible.ignored`, as a label whose switch beside
// it is the control); its attached Accessible object is its child.
inline bool leftToANeighbour(const QQuickItem *item) {
    for (const QObject *child : item->children())
        if (child->inherits("QQuickAccessibleAttached")) return child->property("ignored").toBool();
    return false;
}

// A role a reader offers to press, tick, pick, type into or move.
inline bool actionable(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button: case QAccessible::ButtonMenu: case QAccessible::ButtonDropDown:
    case QAccessible::ListItem: case QAccessible::CheckBox: case QAccessible::RadioButton: case QAccessible::MenuItem:
    case QAccessible::PageTab: case QAccessible::Link: case QAccessible::ComboBox: case QAccessible::EditableText:
    case QAccessible::Slider: case QAccessible::SpinBox: case QAccessible::TreeItem:
        return true;
    default:
        return false;
    }
}

// A button (not a list row) whose inner parts a reader meets only through it.
inline bool speaksForWhatItHolds(QQuickItem *item) {
    if (item->inherits("QQuickItemDelegate")) return false;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    const QAccessible::Role role = iface ? iface->role() : QAccessible::NoRole;
    return role != QAccessible::ListItem && role != QAccessible::Grouping &&
           (item->inherits("QQuickAbstractButton") || role == QAccessible::Button || role == QAccessible::ButtonMenu ||
            role == QAccessible::CheckBox || role == QAccessible::RadioButton);
}

// Whether the control itself or what stands for it (an item around it that is the reader's button,
// a list that takes Tab and leads through its rows with the arrows) is a Tab stop.
inline bool reachable(const QQuickItem *control, const QQuickItem *mouseArea) {
    if (control->activeFocusOnTab() || (mouseArea && mouseArea->activeFocusOnTab())) return true;
    for (const QQuickItem *up = control->parentItem(); up; up = up->parentItem()) {
        if (up->activeFocusOnTab()) {
            if (up->inherits("QQuickItemView")) return true;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(const_cast<QQuickItem *>(up));
            if (iface && (iface->role() == QAccessible::List || iface->role() == QAccessible::PageTabList)) return true;
        }
        if (inheritsAny(up, {"QQuickAbstractButton", "QQuickComboBox"})) return up->activeFocusOnTab();
    }
    return false;
}

// Tells every control made so far that a screen reader has come, as the platform does when one
// starts: each then names itself in the tree. (Without a platform accessibility back end, as
// offscreen, the controls made after this hear nothing; the audit tells them before each look.)
inline void wakeControls() { QAccessible::setActive(true); }

// The faults in `window`, one line each.
inline QStringList faults(QQuickWindow *window) {
    QStringList found;
    QHash<const QObject *, QString> tree;
    treeObjects(QAccessible::queryAccessibleInterface(window), &tree);
    QSet<const QQuickItem *> checked;
    eachItem(window->contentItem(), [&](QQuickItem *item) {
        if (!seen(item)) return;
        // Plain text shows what it holds as it is.
        if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) &&
            item->property("textFormat").toInt() == 0 /* PlainText */ && carriesMarkup(item->property("text").toString()))
            found << place(item) + QStringLiteral(": shows markup as plain text");
        QQuickItem *control = controlOf(item);
        if (!control || checked.contains(control) || !control->isEnabled() || !seen(control) || leftToANeighbour(item) ||
            leftToANeighbour(control))
            return;
        checked.insert(control);
        const QQuickItem *mouseArea = control == item ? nullptr : item;
        // A pointer area inside the item that is the reader's control (a face inside its button)
        // is that control.
        if (!control->inherits("QQuickControl") && !control->inherits("QQuickTextInput") && !control->inherits("QQuickTextEdit")) {
            QQuickItem *up = control;
            for (int level = 0; up && level < 4; ++level, up = up->parentItem()) {
                const auto found = tree.constFind(up);
                if (found == tree.constEnd()) continue;
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(up);
                if (iface && actionable(iface->role())) break;
            }
            if (up && up != control && tree.contains(up)) {
                checked.insert(up);
                control = up;
                mouseArea = nullptr;
            }
        }
        // A control inside a button that is itself the reader's item speaks through it (a row's
        // own buttons do not: a reader reaches them inside the row).
        for (QQuickItem *up = control->parentItem(); up; up = up->parentItem())
            if (checked.contains(up) && tree.contains(up) && speaksForWhatItHolds(up)) return;
        const auto inTree = tree.constFind(control);
        const auto areaInTree = mouseArea ? tree.constFind(mouseArea) : tree.constEnd();
        if (inTree == tree.constEnd() && areaInTree == tree.constEnd()) {
            found << place(control) + QStringLiteral(": not in the accessibility tree");
        } else {
            QString name = (inTree != tree.constEnd() ? inTree.value() : areaInTree.value()).trimmed();
            // A button made while a reader runs names itself by its text unless told otherwise;
            // the controls woken late here do not, so that name is read for them.
            if (name.isEmpty() && control->inherits("QQuickAbstractButton")) name = control->property("text").toString().trimmed();
            if (name.isEmpty()) found << place(control) + QStringLiteral(": no accessible name");
        }
        // A menu bar's titles are reached from the keyboard through the menu bar, not by Tab.
        if (!control->inherits("QQuickMenuBarItem") && !reachable(control, mouseArea))
            found << place(control) + QStringLiteral(": not reachable by Tab");
    });
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        const auto *item = qobject_cast<const QQuickItem *>(it.key());
        if (item && seen(item) && carriesMarkup(it.value()))
            found << place(item) + QStringLiteral(": accessible name carries markup: ") + it.value();
    }
    return found;
}

// The faults in every shown window of the App.
inline QStringList faults() {
    QStringList found;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible()) found << faults(quick);
    return found;
}

}  // namespace accessibility_audit
