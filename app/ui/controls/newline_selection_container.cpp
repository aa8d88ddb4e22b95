/*
 * Copies the selections of all text items below this one as a single text when the copy key is
 * pressed. itemChange keeps an event filter on the window that holds the item, eventFilter catches
 * the key there, and copySelection gathers the pieces and fills the clipboard.
 */
#include "ui/controls/newline_selection_container.h"

#include "ui/controls/newline_selection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace {

// Selected text of every selectable piece below `item`, depth first in child order.
void collectSelections(const QQuickItem *item, QStringList &out) {
    for (const QQuickItem *child : item->childItems()) {
        // An item without this property yields an invalid variant, which is how text pieces are
        // told from other items.
        const QVariant selected = child->property("selectedText");
        if (selected.isValid()) {
            QString text = selected.toString();
            // Rich text reports paragraph and line breaks as separator characters.
            text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
            out << text;
        }
        // Descends even below a child that gave text itself.
        collectSelections(child, out);
    }
}

}  // namespace

NewlineSeparatedSelectionContainer::NewlineSeparatedSelectionContainer(QQuickItem *parent) : QQuickItem(parent) {}

NewlineSeparatedSelectionContainer::~NewlineSeparatedSelectionContainer() {
    // The QPointer is null if the window was destroyed first.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

QString NewlineSeparatedSelectionContainer::selectedContent() const {
    QStringList pieces;
    collectSelections(this, pieces);
    return joinSelectedPieces(pieces).value_or(QString());
}

bool NewlineSeparatedSelectionContainer::copySelection() {
    const QString text = selectedContent();
    if (text.isEmpty()) return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void NewlineSeparatedSelectionContainer::itemChange(ItemChange change, const ItemChangeData &value) {
    if (change == ItemSceneChange) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        // Null when the item leaves its scene, so no filter is installed then.
        watchedWindow_ = value.window;
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
    QQuickItem::itemChange(change, value);
}

bool NewlineSeparatedSelectionContainer::eventFilter(QObject *watched, QEvent *event) {
    // The copy key reaches the window before the focused piece, which would copy only its own part.
    if (watched == watchedWindow_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        QQuickItem *focus = watchedWindow_->activeFocusItem();
        // Copy is taken over only while focus is on this item or inside it. copySelection comes
        // last because it writes the clipboard; when it finds nothing, the key goes on to the
        // focused item.
        if (key->matches(QKeySequence::Copy) && focus && (focus == this || isAncestorOf(focus)) && copySelection())
            return true;
    }
    return QQuickItem::eventFilter(watched, event);
}
