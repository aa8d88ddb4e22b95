import QtQuick
import QtQuick.Controls
import Rozi

// The update banner of the sidebar: a full-width card with the version when expanded, a small card
// in the collapsed rail. Shown only while a newer version is known; a click hands over to the
// host's updater.
AbstractButton {
    id: root
    objectName: "updateNotificationBanner"
    property bool expanded: true
    visible: AppUpdates.registered && AppUpdates.isUpdateAvailable
    hoverEnabled: true
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    Accessible.name: L10n.t.update
    implicitWidth: expanded ? 220 : 56
    implicitHeight: expanded ? Math.max(48, row.implicitHeight + 16) : compact.implicitHeight + 12
    onClicked: AppUpdates.openUpdate()

    background: Rectangle {
        radius: 10
        color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, root.hovered ? 0.18 : 0.12)
    }

    Component {
        id: updateIcon
        Rectangle {
            objectName: "update-banner-icon"
            width: 24; height: 24; radius: 12
            color: ComponentTheme.accentFill
            Text {
                anchors.centerIn: parent
                text: "\u2191"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.weight: 700
            }
        }
    }

    contentItem: Item {
        Row {
            id: row
            visible: root.expanded
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10
            Loader { sourceComponent: updateIcon; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 24 - 16 - row.spacing * 2
                Text {
                    objectName: "updateBannerTitle"
                    width: parent.width
                    text: L10n.t.update
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: ComponentTheme.text
                    font.pixelSize: 14
                    font.weight: 600
                }
                Text {
                    objectName: "updateBannerVersion"
                    width: parent.width
                    visible: AppUpdates.latestVersion.length > 0
                    text: "v" + AppUpdates.latestVersion
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: ComponentTheme.textSecondary
                    font.pixelSize: 12
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\u203A"
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
                font.pixelSize: 18
            }
        }
        Column {
            id: compact
            visible: !root.expanded
            anchors.centerIn: parent
            spacing: 4
            Loader { sourceComponent: updateIcon; anchors.horizontalCenter: parent.horizontalCenter }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, root.width - 4)
                text: L10n.t.update
                textFormat: Text.PlainText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                horizontalAlignment: Text.AlignHCenter
                color: ComponentTheme.text
                font.pixelSize: 11
                font.weight: 600
            }
        }
    }
}
