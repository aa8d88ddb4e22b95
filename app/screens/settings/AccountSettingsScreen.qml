import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The account section of the settings: who is signed in, the account security card that signs the
// account out of every device, sign-out here (after a confirmation) and the danger zone that
// deletes the account, with its confirmation, progress and password dialogs.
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

        Rectangle {
            width: parent.width
            height: info.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: info
                x: 16; y: 16
                width: parent.width - 32
                spacing: 6
                Text {
                    text: "Email"
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "accountEmail"
                    width: parent.width
                    elide: Text.ElideRight
                    text: root.settings ? root.settings.email : ""
                    font.pixelSize: 15
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    text: "User ID"
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "accountUid"
                    width: parent.width
                    elide: Text.ElideMiddle
                    text: Accounts.signedInUid
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
            }
        }

        Rectangle {
            width: parent.width
            height: security.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: security
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: "Account security"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: "Sign out everywhere your account is signed in, including this device."
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Button {
                    objectName: "signOutAllDevices"
                    text: "Sign out of all devices"
                    onClicked: Accounts.signOutAllDevices()
                }
            }
        }

        Text {
            text: "Account"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: AppFrame.palette.roziTextColor
        }

        RoziPrimaryButton {
            objectName: "accountSignOut"
            label: L10n.t.signOut
            onClicked: signOutDialog.open()
        }

        Rectangle {
            objectName: "dangerZone"
            width: parent.width
            height: danger.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: ComponentTheme.errorRed
            Column {
                id: danger
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: L10n.t.topicSettingsDangerZone
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: ComponentTheme.errorRed
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.t.deleteAccountConfirm
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.t.deleteAccountRetainedRecords
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Button {
                    id: deleteButton
                    objectName: "deleteAccountButton"
                    readonly property bool busy: !!root.settings && root.settings.isDeletingAccount
                    enabled: !busy && !!root.settings
                    text: busy ? L10n.t.deleteAccountInProgress : L10n.t.deleteAccount
                    onClicked: root.settings.showDeleteAccountConfirmation()
                    leftPadding: 16
                    rightPadding: 16
                    background: Rectangle {
                        implicitHeight: 36
                        radius: 8
                        color: ComponentTheme.errorRed
                        opacity: deleteButton.enabled ? (deleteButton.down ? 0.85 : 1) : 0.6
                    }
                    contentItem: Row {
                        spacing: 8
                        BusyIndicator {
                            visible: deleteButton.busy
                            running: visible
                            width: 16; height: 16
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            visible: !deleteButton.busy
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\uE18E"
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: deleteButton.text
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: "white"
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
                    wrapMode: Text.Wrap
                    text: "Are you sure you want to sign out?"
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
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
        id: deleteDialog
        objectName: "deleteAccountDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        RoziModal {
            headline: L10n.t.deleteAccount
            onDismissed: deleteDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.deleteAccountConfirm + " " + L10n.t.deleteAccountReauthNotice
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
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 32
                    color: ComponentTheme.errorRed
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Deleting Account"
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
