import QtQuick
import QtQuick.Controls
import Rozi

// The sidebar tile that shows who is signed in: the avatar with the account's initials, the name
// and the e-mail address (also the tooltip). Display only: it has no action.
Item {
    id: root
    objectName: "navAccountSwitcher"
    // Wide sidebar: a row; collapsed rail: a centred column.
    property bool expanded: true
    property var sidebar: AppShell.sidebar
    readonly property string name: sidebar ? sidebar.accountName : "Personal"
    readonly property string email: sidebar ? sidebar.accountEmail : ""
    readonly property var colors: sidebar ? sidebar.avatarColors(AppFrame.dark) : null
    implicitWidth: expanded && layout.item ? layout.item.implicitWidth + 20 : 88
    implicitHeight: (layout.item ? layout.item.implicitHeight : 0) + (expanded ? 12 : 4)

    Component {
        id: avatar
        Rectangle {
            objectName: "nav-avatar"
            width: 28; height: 28; radius: 14
            color: root.colors ? root.colors.background : "transparent"
            border.width: 1
            border.color: root.colors ? root.colors.border : "transparent"
            Text {
                anchors.centerIn: parent
                text: root.sidebar ? root.sidebar.accountInitials : "P"
                textFormat: Text.PlainText
                font.pixelSize: 11  // 0.38 of the diameter, whole pixels
                font.weight: 600
                lineHeight: 1.0
                color: root.colors ? root.colors.foreground : AppFrame.palette.roziTextColor
            }
        }
    }

    // Only the layout that shows is made: the wide row, or the rail's column.
    Loader {
        id: layout
        x: root.expanded ? 10 : 0
        y: root.expanded ? 6 : 2
        sourceComponent: root.expanded ? rowLayout : columnLayout
    }
    Component {
        id: rowLayout
        Row {
            id: row
            width: root.width - 20
            spacing: 10
            Loader { sourceComponent: avatar; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 38
                Text {
                    objectName: "navAccountName"
                    width: parent.width
                    text: root.name
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: 500
                    lineHeight: 1.2
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    objectName: "navAccountEmail"
                    width: parent.width
                    text: root.email
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: AppFrame.palette.roziTextSecondaryColor
                }
            }
        }
    }
    Component {
        id: columnLayout
        // The avatar, 4 pixels, then the name on lines of 1.2 times its size and the e-mail right
        // under it: the rail's foot stays low enough for its buttons in a window 600 high.
        Column {
            id: column
            width: root.width
            Loader { sourceComponent: avatar; anchors.horizontalCenter: parent.horizontalCenter }
            Item { width: 1; height: 4 }
            Text {
                x: 8
                width: parent.width - 16
                text: root.name
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: 500
                lineHeightMode: Text.FixedHeight
                lineHeight: 13
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: AppFrame.palette.roziTextColor
            }
            Text {
                x: 8
                width: parent.width - 16
                text: root.email
                textFormat: Text.PlainText
                font.pixelSize: 10
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                color: AppFrame.palette.roziTextSecondaryColor
            }
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && root.email.length > 0
    ToolTip.delay: 600
    ToolTip.text: root.email
}
