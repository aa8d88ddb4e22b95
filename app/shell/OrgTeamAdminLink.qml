import QtQuick
import QtQuick.Controls
import Rozi

// The "Team admin" entry at the end of the settings categories, for an organisation's owners and
// administrators only: a sidebar row in the wide layout, a list card in the compact one. Empty
// (no height) for every other account.
Item {
    id: root
    // The wide layout's sidebar row, else the compact list's card.
    property bool desktop: true
    readonly property bool shown: link.shown
    implicitHeight: !shown ? 0 : desktop ? 36 : 52 + 12
    visible: shown
    OrgTeamAdminLinkModel { id: link }

    ItemDelegate {
        objectName: root.desktop ? "team-admin-settings-desktop" : "team-admin-settings-mobile"
        width: parent.width
        height: root.desktop ? 36 : 52
        hoverEnabled: true
        ToolTip.visible: root.desktop && hovered
        ToolTip.delay: 500
        ToolTip.text: L10n.t.settingsTeamAdmin
        Accessible.name: L10n.t.settingsTeamAdmin
        onClicked: link.openAdmin()
        background: Rectangle {
            radius: root.desktop ? 8 : 10
            color: root.desktop ? (parent.hovered ? (AppFrame.dark ? "#0DFFFFFF" : "#08000000") : "transparent")
                                : AppFrame.palette.roziCardColor
            border.color: root.desktop ? "transparent" : AppFrame.palette.roziCardBorderColor
        }
        contentItem: Row {
            spacing: root.desktop ? 10 : 12
            leftPadding: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE342"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: root.desktop ? 15 : 16
                color: root.desktop ? AppFrame.palette.roziIconColor : AppFrame.palette.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (root.desktop ? 70 : 80)
                text: L10n.t.settingsTeamAdmin
                textFormat: Text.PlainText
                font.pixelSize: root.desktop ? 13 : 14
                elide: Text.ElideRight
                color: AppFrame.palette.roziTextColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE0B9"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
        }
    }
}
