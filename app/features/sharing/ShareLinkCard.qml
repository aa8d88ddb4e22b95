import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The card of one share link: its kind's icon, title and state lines, and a menu to copy the link
// (public links and unused invitations) or revoke it. `card` is ShareManagementModel.linkCard().
Item {
    id: root
    required property var card
    signal copyRequested()
    signal revokeRequested()

    implicitHeight: frame.implicitHeight + 8
    implicitWidth: 320

    Rectangle {
        id: frame
        x: 8
        y: 4
        width: root.width - 16
        implicitHeight: row.implicitHeight + 20
        height: implicitHeight
        radius: 12
        color: ComponentTheme.surfaceContainerHighest
        border.width: 1
        border.color: ComponentTheme.outline

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 4
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignTop
                text: root.card.session ? "\uE55A" : "\uE0CC"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.primary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "shareLinkCardTitle"
                    Layout.fillWidth: true
                    text: root.card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    color: AppFrame.palette.roziTextColor
                }
                Repeater {
                    model: root.card.lines
                    delegate: Text {
                        required property var modelData
                        required property int index
                        objectName: "shareLinkCardLine_" + index
                        Layout.fillWidth: true
                        text: modelData.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        font.family: modelData.style === "address" ? "monospace" : Qt.application.font.family
                        font.weight: modelData.style === "public" || modelData.style === "revoked" ? Font.Bold
                                   : modelData.style === "medium" ? Font.Medium : Font.Normal
                        color: modelData.style === "public" ? ComponentTheme.primary
                             : modelData.style === "revoked" ? "#F57C00"
                             : modelData.style === "muted" ? AppFrame.palette.roziTextSecondaryColor
                             : AppFrame.palette.roziTextColor
                    }
                }
            }
            MiniIconButton {
                objectName: "share-link-card-actions"
                Layout.alignment: Qt.AlignTop
                iconText: "\uE0B7"
                tooltip: L10n.t.revokeAccess
                onClicked: actions.popup()
                Menu {
                    id: actions
                    MenuItem {
                        objectName: "shareLinkCardCopy"
                        visible: root.card.canCopy
                        height: root.card.canCopy ? 44 : 0
                        text: L10n.t.copyLink
                        onTriggered: root.copyRequested()
                    }
                    MenuItem {
                        objectName: "shareLinkCardRevoke"
                        height: 44
                        text: L10n.t.revokeAccess
                        onTriggered: root.revokeRequested()
                        contentItem: Row {
                            leftPadding: 4
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "\uE18D"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 14
                                color: ComponentTheme.errorRed
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: L10n.t.revokeAccess
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: ComponentTheme.errorRed
                            }
                        }
                    }
                }
            }
        }
    }
}
