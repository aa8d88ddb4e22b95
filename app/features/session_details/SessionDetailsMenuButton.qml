import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The header's actions: the sharing mark of a session shared with the user, then the overflow menu
// of the session's actions, whose entries are taken from the overlay each time it opens. A live
// session has no menu.
RowLayout {
    id: root
    objectName: "sessionDetailsActions"
    required property var overlay
    // The menu values this frame can carry out ("share" and "download" open the document options).
    property var handledActions: ["copy_link", "invite", "resend_recap", "export_webhook", "share", "download", "attach_audio", "remove_from_team"]
    property var entries: []
    spacing: 8
    visible: !!overlay && !overlay.isLiveSession

    readonly property var labels: ({
        "copy_link": L10n.t.copyLinkToSession,
        "invite": L10n.t.inviteToSession,
        "resend_recap": L10n.t.resendRecapEmailMenuItem,
        "export_webhook": L10n.t.exportToWebhook,
        "share": L10n.t.copyAllData,
        "download": L10n.t.downloadAllData,
        "attach_audio": L10n.t.attachAudioFile,
        "remove_from_team": L10n.t.sharedTopicRemove
    })
    readonly property var icons: ({
        // link, users, mail, share, copy, download, upload, remove
        "copy_link": "\uE102", "invite": "\uE1A4", "resend_recap": "\uE10F", "export_webhook": "\uE155",
        "share": "\uE09E", "download": "\uE0B2", "attach_audio": "\uE19E", "remove_from_team": "\uE18E"
    })

    function offered() {
        const values = overlay ? overlay.menuActionValues : []
        return values.filter(v => root.handledActions.indexOf(v) >= 0)
    }

    Text {
        objectName: "sessionDetailsSharedMark"
        visible: !!root.overlay && root.overlay.sharedNotOwned
        text: "\uE155"
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 20
        color: "#2F80ED"
    }
    ToolbarIconButton {
        id: button
        objectName: "session-details-menu"
        iconText: "\uE0B7"
        tooltip: L10n.t.sessionActionsMenuTooltip
        enabled: root.offered().length > 0
        onClicked: {
            root.entries = root.offered()
            menuLoader.active = true
            const menu = menuLoader.item
            menu.popup(button.width - menu.width, button.height + 4)
        }
        // The menu is made at its first opening.
        Loader {
            id: menuLoader
            active: false
            sourceComponent: Component {
                Menu {
                    id: menu
                    objectName: "sessionDetailsMenu"
                    parent: button
                    width: Math.max(220, Math.min(320, implicitWidth))
                    background: Rectangle {
                        implicitWidth: 220
                        radius: 12
                        color: ComponentTheme.surface
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                    }
                    Repeater {
                        model: root.entries
                        delegate: MenuItem {
                            id: entry
                            required property string modelData
                            objectName: "sessionDetailsMenu_" + modelData
                            Accessible.name: root.labels[modelData] || modelData
                            implicitHeight: 48
                            contentItem: RowLayout {
                                spacing: 10
                                Text {
                                    text: root.icons[entry.modelData] || ""
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 16
                                    color: ComponentTheme.onSurface
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.labels[entry.modelData] || entry.modelData
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    color: ComponentTheme.onSurface
                                    elide: Text.ElideRight
                                }
                            }
                            onTriggered: if (root.overlay) root.overlay.runMenuAction(entry.modelData)
                        }
                    }
                }
            }
        }
    }
}
