import QtQuick
import Rozi

// An 18-pixel check box in a 30-pixel hit area; shows the caller's value and reports taps, and
// Space while it has keyboard focus.
Item {
    id: root
    property bool value: false
    property bool interactive: true
    signal toggled(bool value)
    implicitWidth: 30
    implicitHeight: 30
    opacity: interactive ? 1 : 0.5
    activeFocusOnTab: interactive
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.focusable: interactive
    Keys.onSpacePressed: if (interactive) root.toggled(!root.value)

    Rectangle {
        objectName: "rozi-checkbox-focus"
        visible: root.activeFocus
        anchors.centerIn: parent
        width: 24
        height: 24
        radius: 7
        color: "transparent"
        border.width: 2
        border.color: ComponentTheme.focusAccent
        opacity: 0.6
    }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 18
        height: 18
        radius: 5
        border.width: 1.5
        color: root.value ? ComponentTheme.focusAccent
                          : (area.containsMouse && root.interactive ? (ComponentTheme.dark ? "#0FFFFFFF" : "#0A000000") : "transparent")
        border.color: root.value ? ComponentTheme.focusAccent
                                 : (ComponentTheme.dark ? (area.containsMouse && root.interactive ? "#BDBDBD" : "#757575")
                                                        : (area.containsMouse && root.interactive ? "#9E9E9E" : "#BDBDBD"))
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        Text {
            objectName: "rozi-checkbox-check"
            visible: root.value
            anchors.centerIn: parent
            text: "\uE06C"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            color: "white"
            font.pixelSize: 13
        }
    }
    MouseArea {
        id: area
        cursorShape: RoziStyle.clickCursor(root.interactive)
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.interactive
        onClicked: root.toggled(!root.value)
    }
}
