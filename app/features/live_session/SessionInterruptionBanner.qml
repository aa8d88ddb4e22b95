import QtQuick
import QtQuick.Layouts
import Rozi

// An amber banner about an interrupted capture; with an action the whole banner runs it when
// tapped, without one it is inert.
Rectangle {
    id: root
    objectName: "sessionInterruptionBanner"
    property string message
    // A function run on tap; none leaves the banner inert.
    property var action: null
    readonly property bool tappable: typeof action === "function"
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: ComponentTheme.dark ? "#3D3520" : "#FFF4D6"
    border.width: 1
    border.color: "#F59E0B"
    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 8 }
        spacing: 8
        Text {
            text: "\uE193"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.dark ? "#FCD34D" : "#B45309"
        }
        Text {
            objectName: "sessionInterruptionText"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 12
            color: ComponentTheme.dark ? "#FCD34D" : "#B45309"
        }
    }
    HoverHandler {
        enabled: root.tappable
        cursorShape: RoziStyle.clickCursor(root.tappable)
    }
    TapHandler {
        enabled: root.tappable
        onTapped: root.action()
    }
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: message
}
