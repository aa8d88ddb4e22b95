import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The verified e-mail change: new address and the current password; it cannot be closed
// while the change runs, and once the link went out only "Close" is left.
ResponsiveDialog {
    id: changeEmailDialog
    property var settings
    readonly property bool emailSubmitting: !!settings && settings.emailChangeSubmitting
    readonly property bool emailDone: !!settings && settings.emailChangeDone
    barrierDismissible: false
    closePolicy: changeEmailDialog.emailSubmitting ? Popup.NoAutoClose : Popup.CloseOnEscape
    readonly property bool locked: changeEmailDialog.emailSubmitting || changeEmailDialog.emailDone
    onClosed: {
        newEmail.text = ""
        emailPassword.text = ""
        if (changeEmailDialog.settings) changeEmailDialog.settings.closeEmailChange()
    }
    RoziModal {
        headline: L10n.t.changeEmail
        closeEnabled: !changeEmailDialog.emailSubmitting
        onDismissed: changeEmailDialog.close()
        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                wrapMode: Text.Wrap
                text: L10n.t.changeEmailConfirmation
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            TextField {
                id: newEmail
                objectName: "newEmailField"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                placeholderText: L10n.t.newEmailAddress
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                enabled: !changeEmailDialog.locked
            }
            TextField {
                id: emailPassword
                objectName: "emailPasswordField"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                placeholderText: "Password"
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                enabled: !changeEmailDialog.locked
                onAccepted: changeEmailDialog.settings.submitEmailChange(newEmail.text, text)
            }
            Text {
                objectName: "emailChangeMessage"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: text.length > 0
                wrapMode: Text.Wrap
                text: changeEmailDialog.settings ? changeEmailDialog.settings.emailChangeMessage : ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: changeEmailDialog.emailDone ? ComponentTheme.accentText : ComponentTheme.errorRed
            }
            Text {
                objectName: "emailChangeKeepOld"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: changeEmailDialog.emailDone && !!changeEmailDialog.settings && changeEmailDialog.settings.email.length > 0
                wrapMode: Text.Wrap
                text: visible ? L10n.m.get("emailChangeKeepOldAddress", [changeEmailDialog.settings.email]) : ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "emailChangeClose"
                    flat: true
                    text: changeEmailDialog.emailDone ? L10n.t.close : L10n.t.cancel
                    enabled: !changeEmailDialog.emailSubmitting
                    onClicked: changeEmailDialog.close()
                }
                Button {
                    id: updateEmailButton
                    objectName: "updateEmailButton"
                    text: L10n.t.updateEmail
                    enabled: !changeEmailDialog.locked
                    onClicked: changeEmailDialog.settings.submitEmailChange(newEmail.text, emailPassword.text)
                    contentItem: Item {
                        implicitWidth: Math.max(label.implicitWidth, 20)
                        implicitHeight: Math.max(label.implicitHeight, 20)
                        Text {
                            id: label
                            anchors.centerIn: parent
                            visible: !changeEmailDialog.emailSubmitting
                            text: updateEmailButton.text
                            textFormat: Text.PlainText
                            font: updateEmailButton.font
                            color: updateEmailButton.palette.buttonText
                            opacity: updateEmailButton.enabled ? 1 : 0.5
                        }
                        BusyIndicator {
                            anchors.centerIn: parent
                            visible: changeEmailDialog.emailSubmitting
                            running: visible
                            width: 20; height: 20
                        }
                    }
                }
            }
        }
    }
}
