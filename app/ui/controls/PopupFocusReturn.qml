import QtQuick
import QtQuick.Templates as T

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
    readonly property Connections watch: Connections {
        target: root.popup
        function onAboutToShow() {
            const window = root.popup.parent ? root.popup.parent.Window.window : null
            const focused = window ? window.activeFocusItem : null
            // Opened from a menu's item: the menu closes too, so the keyboard goes back to what
            // opened the menu.
            const menu = focused && focused.menu && focused.menu.focusReturn ? focused.menu.focusReturn : null
            if (menu && menu.opener) {
                root.opener = menu.opener
                root.byKeyboard = menu.byKeyboard
                return
            }
            root.opener = focused && focused !== window.contentItem ? focused : null
            root.byKeyboard = !!focused && focused.visualFocus === true
        }
        function onClosed() {
            const opener = root.opener
            root.opener = null
            const window = opener ? opener.Window.window : null
            if (!window || !opener.visible || !opener.enabled) return
            const now = window.activeFocusItem
            if (now && now !== window.contentItem) return
            opener.forceActiveFocus(root.byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
}
