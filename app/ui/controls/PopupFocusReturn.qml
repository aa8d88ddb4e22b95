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
    // opened the other, or to what opened that one.
    property var fallbacks: []
    readonly property Connections watch: Connections {
        target: root.popup
        function onAboutToShow() {
            const window = root.popup.parent ? root.popup.parent.Window.window : null
            const focused = window ? window.activeFocusItem : null
            root.opener = focused && focused !== window.contentItem ? focused : null
            root.byKeyboard = !!focused && focused.visualFocus === true
            // The keyboard is in the other popup, or nowhere because the other is sliding away.
            const outer = root.opener ? FocusStack.holderOf(root.opener) : FocusStack.closing()
            root.fallbacks = outer ? [{ item: outer.opener, byKeyboard: outer.byKeyboard }].concat(outer.fallbacks) : []
            FocusStack.add(root)
        }
        function onClosed() {
            FocusStack.remove(root)
            const chain = [{ item: root.opener, byKeyboard: root.byKeyboard }].concat(root.fallbacks)
            root.opener = null
            root.fallbacks = []
            const target = chain.find(entry => entry.item && entry.item.visible && entry.item.enabled && entry.item.Window.window)
            if (!target) return
            const window = target.item.Window.window
            const now = window.activeFocusItem
            if (now && now !== window.contentItem) return
            target.item.forceActiveFocus(target.byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
    Component.onDestruction: FocusStack.remove(root)
}
