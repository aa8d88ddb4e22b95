import QtQuick
import Rozi

// An 18-pixel check box in a 30-pixel hit area; shows the caller's value and reports taps.
Item {
    id: root
    property bool value: false
    property bool interactive: true
    signal toggled(bool value)
    implicitWidth: 30
    implicitHeight: 30
    opacity: interactive ? 1 : 0.5
    Accessible.role: Accessible.CheckBox
    Accessible.checked: value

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
