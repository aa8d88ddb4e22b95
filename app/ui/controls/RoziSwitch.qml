import QtQuick
import Rozi

// An on/off switch: 40 × 22 track in a 44 × 30 area; shows the caller's value and reports taps.
FocusScope {
    id: root
    property bool value: false
    property bool interactive: true
    property bool focusable: true
    signal toggled(bool value)
    implicitWidth: 44
    implicitHeight: 30
    opacity: interactive ? 1 : 0.4
    activeFocusOnTab: focusable && interactive
    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: value
    Keys.onSpacePressed: if (interactive) root.toggled(!root.value)

    Rectangle {
        id: track
        anchors.centerIn: parent
        width: 40
        height: 22
        radius: 11
        color: root.value ? "#7BD17D" : (ComponentTheme.dark ? "#4A4A4A" : "#D8D3CC")
        border.width: root.activeFocus ? 2 : 0
        border.color: ComponentTheme.focusAccent
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Rectangle {
            objectName: "rozi-switch-thumb"
            width: 18
            height: 18
            radius: 9
            y: 2
            x: root.value ? parent.width - width - 2 : 2
            color: (!root.value && ComponentTheme.dark) ? "#B3FFFFFF" : "white"
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.interactive
        onClicked: root.toggled(!root.value)
        cursorShape: RoziStyle.clickCursor(root.interactive)
    }
}
