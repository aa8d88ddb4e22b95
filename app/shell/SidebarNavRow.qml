import QtQuick
import QtQuick.Controls
import Rozi

// A section header or bottom row of the expanded sidebar: icon and label, with an open/close
// chevron for section headers.
Item {
    id: root
    property string iconText
    property string label
    property bool isSelected: false
    // Section headers: whether the section is open; -1 for rows without the chevron.
    property int isOpen: -1
    signal tapped()
    signal toggled()
    readonly property bool dark: AppFrame.dark
    readonly property color foreground: isSelected ? (dark ? "white" : "#2B2724") : AppFrame.palette.roziIconColor
    implicitHeight: 40
    implicitWidth: 200

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8; anchors.rightMargin: 8
        anchors.topMargin: 2; anchors.bottomMargin: 2
        radius: 8
        color: root.isSelected ? (root.dark ? "#14FFFFFF" : "#0D000000")
             : press.hovered ? (root.dark ? "#0DFFFFFF" : "#08000000") : "transparent"

        AbstractButton {
            id: press
            anchors.left: parent.left
            anchors.right: chevron.visible ? chevron.left : parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: root.label
            Accessible.checked: root.isSelected
            HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
            onClicked: root.tapped()
            contentItem: Row {
                leftPadding: 10
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.iconText
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 15
                    color: root.foreground
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: press.width - 45
                    text: root.label
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: root.isSelected ? Font.DemiBold : Font.Normal
                    color: root.foreground
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            background: null
        }
        MiniIconButton {
            id: chevron
            visible: root.isOpen >= 0
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconText: root.isOpen === 1 ? "\uE070" : "\uE06D"
            tooltip: root.isOpen === 1 ? L10n.m.get("sidebarSectionCollapse", [root.label])
                                       : L10n.m.get("sidebarSectionExpand", [root.label])
            onClicked: root.toggled()
        }
    }
}
