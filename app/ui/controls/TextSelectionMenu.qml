import QtQuick
import QtQuick.Controls
import Rozi

// The standard menu of a selectable text, placed inside it: a right-click, the menu key or
// Shift+F10 offers Copy for the selection and Select All. A right-click keeps the selection, so
// Copy takes what was selected before the menu opened.
Item {
    id: root
    // A TextEdit or TextInput; the parent by default.
    property Item target: parent
    readonly property alias menu: menu
    anchors.fill: parent

    function openAt(x, y) {
        menu.popup(root, x, y)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => root.openAt(eventPoint.position.x, eventPoint.position.y)
    }
    Shortcut {
        sequences: ["Menu", "Shift+F10"]
        enabled: root.target !== null && root.target.activeFocus
        onActivated: root.openAt(0, root.target.cursorRectangle.y + root.target.cursorRectangle.height)
    }

    Menu {
        id: menu
        objectName: "textSelectionMenu"
        MenuItem {
            objectName: "textSelectionMenu-copy"
            text: L10n.t.copy
            enabled: root.target !== null && (root.target.selectedText || "").length > 0
            onTriggered: root.target.copy()
        }
        MenuItem {
            objectName: "textSelectionMenu-selectAll"
            text: L10n.t.selectAll
            enabled: root.target !== null && (root.target.length || 0) > 0
            onTriggered: root.target.selectAll()
        }
    }
}
