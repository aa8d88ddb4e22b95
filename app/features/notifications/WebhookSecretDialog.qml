import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The new webhook's signing secret, shown once. Neither a tap outside nor back navigation closes
// it; Close does, and forgets the secret.
ResponsiveDialog {
    id: root
    objectName: "webhookSecretDialog"
    property var controller: null
    property string url: ""
    property string secret: ""
    parent: Overlay.overlay
    barrierDismissible: false
    onClosed: secret = ""

    function show(webhookUrl, signingSecret) {
        url = webhookUrl
        secret = signingSecret
        open()
    }

    ColumnLayout {
        width: parent.width
        spacing: 12
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: L10n.t.webhookSecretDialogTitle
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: ComponentTheme.text
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            wrapMode: Text.Wrap
            text: L10n.t.webhookSecretDialogIntro
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.text
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            elide: Text.ElideMiddle
            text: root.url
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            implicitHeight: secretRow.implicitHeight + 16
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            RowLayout {
                id: secretRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                TextEdit {
                    objectName: "webhookSecretText"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    text: root.secret
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: ComponentTheme.text
                    wrapMode: TextEdit.WrapAnywhere
                }
                MiniIconButton {
                    objectName: "webhook-secret-copy-button"
                    iconText: "\uE09E"
                    tooltip: L10n.t.copy
                    onClicked: if (root.controller) root.controller.copySecret(root.secret)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 6
            Text {
                text: "\uE193"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 14
                color: ComponentTheme.errorRed
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.webhookSecretDialogWarning
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
        }
        Button {
            objectName: "webhookSecretClose"
            Layout.fillWidth: true
            Layout.margins: 24
            Layout.topMargin: 4
            text: L10n.t.close
            onClicked: root.close()
        }
    }
}
