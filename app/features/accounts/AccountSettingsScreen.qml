import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The account section of the settings: who is signed in and how (e-mail and uid to copy, the
// sign-in method chip), password reset and the verified e-mail change for password accounts,
// sign-out here, the account security card that signs the account out of every device (each after
// a confirmation), and the danger zone that deletes the account, with its confirmation, progress
// and password dialogs.
Flickable {
    id: root
    objectName: "accountSettingsScreen"
    signal scrolled(real offset)
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.StopAtBounds
    onContentYChanged: root.scrolled(contentY)
    readonly property var settings: Accounts.accountSettings

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        AccountInformationCard {
            width: parent.width
            settings: root.settings
            onChangePasswordRequested: changePasswordDialog.open()
            onChangeEmailRequested: { root.settings.openEmailChange(); changeEmailDialog.open() }
        }

        AccountSharingSection {
            width: parent.width
            shares: shareLists
            onRevokeRequested: (kind, targetId) => revokeDialog.ask(kind, targetId)
        }

        Text {
            text: "Account"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: AppFrame.palette.roziTextColor
        }

        RoziPrimaryButton {
            objectName: "accountSignOut"
            label: L10n.t.signOut
            onClicked: signOutDialog.open()
        }

        AccountSecurityCard {
            width: parent.width
            onSignOutAllRequested: signOutAllDialog.open()
        }

        AccountDangerZone {
            width: parent.width
            settings: root.settings
        }
    }

    ShareManagementModel { id: shareLists }
    // The lists are subscribed again once the screen has shown its first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: shareLists.refresh()
    }

    // Revoking a sent invitation or a link, after a confirmation.
    ResponsiveDialog {
        id: revokeDialog
        objectName: "revokeAccessDialog"
        parent: Overlay.overlay
        property string kind
        property string targetId
        function ask(kind, id) {
            revokeDialog.kind = kind
            revokeDialog.targetId = id
            open()
        }
        RoziModal {
            headline: L10n.t.revokeAccess
            onDismissed: revokeDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    wrapMode: Text.Wrap
                    text: L10n.t.confirmRevokeAccess
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: revokeDialog.close() }
                    Button {
                        id: revokeConfirm
                        objectName: "revokeAccessConfirm"
                        text: L10n.t.revokeAccess
                        onClicked: {
                            revokeDialog.close()
                            shareLists.revoke(revokeDialog.kind, revokeDialog.targetId)
                        }
                        background: Rectangle {
                            implicitHeight: 36
                            radius: 8
                            color: ComponentTheme.errorFill
                            opacity: revokeConfirm.down ? 0.85 : 1
                        }
                        contentItem: Text {
                            text: revokeConfirm.text
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: "white"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: root.settings
        ignoreUnknownSignals: true
        function onDeleteConfirmationRequested() { deleteDialog.open() }
    }

    ResponsiveDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.signOut
            onDismissed: signOutDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    wrapMode: Text.Wrap
                    text: "Are you sure you want to sign out?"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: signOutDialog.close() }
                    Button {
                        objectName: "signOutConfirm"
                        text: L10n.t.signOut
                        onClicked: { signOutDialog.close(); Accounts.signOut() }
                    }
                }
            }
        }
    }

    ResponsiveDialog {
        id: signOutAllDialog
        objectName: "signOutAllDevicesDialog"
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.signOutAllDevicesDialogTitle
            onDismissed: signOutAllDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    wrapMode: Text.Wrap
                    text: L10n.t.signOutAllDevicesDialogBody
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: signOutAllDialog.close() }
                    Button {
                        objectName: "signOutEverywhereConfirm"
                        text: L10n.t.signOutEverywhere
                        onClicked: { signOutAllDialog.close(); Accounts.signOutAllDevices() }
                    }
                }
            }
        }
    }

    ResponsiveDialog {
        id: changePasswordDialog
        objectName: "changePasswordDialog"
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.changePassword
            onDismissed: changePasswordDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    wrapMode: Text.Wrap
                    text: L10n.t.changePasswordConfirmation
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: changePasswordDialog.close() }
                    Button {
                        objectName: "sendResetLink"
                        text: L10n.t.sendResetLink
                        onClicked: { changePasswordDialog.close(); root.settings.requestPasswordReset() }
                    }
                }
            }
        }
    }

    AccountEmailChangeDialog {
        id: changeEmailDialog
        objectName: "changeEmailDialog"
        parent: Overlay.overlay
        settings: root.settings
    }

    ResponsiveDialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        RoziModal {
            headline: L10n.t.deleteAccount
            bodyPadding: 24
            onDismissed: deleteDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.deleteAccountConfirm + " " + L10n.t.deleteAccountReauthNotice
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: deleteDialog.close() }
                    Button {
                        objectName: "deleteAccountConfirm"
                        text: L10n.t["delete"]
                        palette.buttonText: ComponentTheme.errorRed
                        onClicked: { deleteDialog.close(); root.settings.confirmAccountDeletion() }
                    }
                }
            }
        }
    }

    // The deletion's progress: only the run closes it.
    ResponsiveDialog {
        objectName: "deletionProgressDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        width: Math.min(420, RoziLayout.dialogWidth)
        visible: !!root.settings && root.settings.deletionProgressVisible
        ColumnLayout {
            width: parent.width
            spacing: 12
            Item { Layout.preferredHeight: 12 }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 64; height: 64; radius: 32
                color: Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.12)
                Text {
                    anchors.centerIn: parent
                    text: "\uE18E"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 32
                    color: ComponentTheme.errorRed
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Deleting Account"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: 600
                color: ComponentTheme.text
            }
            Text {
                objectName: "deletionStatus"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.settings ? root.settings.deletionStatus : ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: parent.visible
                implicitWidth: 40
                implicitHeight: 40
            }
            Item { Layout.preferredHeight: 12 }
        }
    }

    // The account's password, asked again when the cloud wants a recent sign-in.
    ResponsiveDialog {
        id: reauthDialog
        objectName: "reauthenticationDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        visible: !!root.settings && root.settings.reauthenticationVisible
        onVisibleChanged: password.text = ""
        RoziModal {
            headline: "Confirm it's you"
            onDismissed: root.settings.cancelReauthentication()
            ColumnLayout {
                width: parent.width
                spacing: 12
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Enter the password of " + (root.settings ? root.settings.reauthenticationEmail : "")
                          + " to delete the account."
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                TextField {
                    id: password
                    objectName: "reauthenticationPassword"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    placeholderText: "Password"
                    enabled: !(root.settings && root.settings.reauthenticating)
                    onAccepted: root.settings.submitReauthentication(text)
                }
                Text {
                    objectName: "reauthenticationError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    wrapMode: Text.Wrap
                    text: root.settings ? root.settings.reauthenticationError : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.errorRed
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button { flat: true; text: L10n.t.cancel; onClicked: root.settings.cancelReauthentication() }
                    Button {
                        objectName: "reauthenticationSubmit"
                        text: L10n.t.continueButton
                        enabled: password.text.length > 0 && !(root.settings && root.settings.reauthenticating)
                        onClicked: root.settings.submitReauthentication(password.text)
                    }
                }
            }
        }
    }
}
