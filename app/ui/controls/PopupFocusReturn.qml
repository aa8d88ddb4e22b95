import QtQuick
import QtQuick.Templates as T
import "popup_focus_stack.js" as FocusStack

// Gives the keyboard back, when a popup closes, to the item that had it when the popup opened. Qt
// leaves the focus on the window itself, so the next Tab would start again at the window's first
// control. A control the keyboard had reached gets its focus ring back; one a press reached does
// not. Where something else took the focus meanwhile (the next popup, a page the popup opened),
// that stays.
QtObject {
    id: root
    required property T.Popup popup
    property Item opener: null
    property bool byKeyboard: false
    // Opened from inside another popup that closes as this one opens (a menu's item, a drawer's
    // button): where the opener is gone by the time this closes, the keyboard goes back to what
    // opened the other, or to what opened that one, once the other has closed.
    property var fallbacks: []
    // Between the start of the exit and the next opening.
    property bool hiding: false
    // The window it opened in.
    property QtObject window: null
    readonly property Connections watch: Connections {
        target: root.popup
        function onAboutToShow() {
            // Opened again while it slides away: what opened it first stays its opener.
            const again = FocusStack.has(root)
            root.hiding = false
            if (again) return
            const window = root.popup.parent ? root.popup.parent.Window.window : null
            root.window = window
            const focused = window ? window.activeFocusItem : null
            root.opener = focused && focused !== window.contentItem ? focused : null
            root.byKeyboard = !!focused && focused.visualFocus === true
            // The keyboard is in the other popup, or nowhere because the other is sliding away.
            const outer = root.opener ? FocusStack.holderOf(root.opener) : FocusStack.closing(window, root)
            root.fallbacks = outer ? [{ item: outer.opener, byKeyboard: outer.byKeyboard, via: outer.popup }].concat(outer.fallbacks) : []
            FocusStack.add(root)
        }
        function onAboutToHide() { root.hiding = true }
        function onClosed() {
            FocusStack.remove(root)
            root.hiding = false
            const chain = [{ item: root.opener, byKeyboard: root.byKeyboard, via: null }].concat(root.fallbacks)
            root.opener = null
            root.fallbacks = []
            // An opener under a popup that is still open is no place for the keyboard.
            const target = chain.find(entry => entry.item && entry.item.visible && entry.item.enabled && entry.item.Window.window &&
                                               !(entry.via && entry.via.visible))
            if (!target) return
            const window = target.item.Window.window
            const now = window.activeFocusItem
            if (now && now !== window.contentItem) return
            target.item.forceActiveFocus(target.byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
    Component.onDestruction: FocusStack.remove(root)
}
