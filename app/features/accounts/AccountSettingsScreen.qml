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
    readonly property bool emailSubmitting: !!settings && settings.emailChangeSubmitting
    readonly property bool emailDone: !!settings && settings.emailChangeDone

    // A labelled value that can be selected and copied (the copy tooltip names the field).
    component ReadOnlyField: ColumnLayout {
        id: field
        property string label
        property string value
        default property alias besideLabel: labelRow.data
        spacing: 6
        RowLayout {
            id: labelRow
            spacing: 8
            Text {
                text: field.label
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: AppFrame.palette.roziTextSecondaryColor
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 44
            radius: 8
            color: "transparent"
            border.color: AppFrame.palette.roziCardBorderColor
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 4
                TextEdit {
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    text: field.value
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 14
                    color: AppFrame.palette.roziTextColor
                    clip: true
                }
                MiniIconButton {
                    objectName: "copyButton"
                    iconText: "\uE09E"
                    tooltip: L10n.t.copy + " " + field.label
                    onClicked: if (Accounts.accountSettings) Accounts.accountSettings.copyFieldValue(field.value)
                }
            }
        }
    }

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        Rectangle {
            objectName: "accountInformation"
            width: parent.width
            height: info.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            ColumnLayout {
                id: info
                x: 16; y: 16
                width: parent.width - 32
                spacing: 14
                Text {
                    text: L10n.t.accountInformation
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextColor
                }
                ReadOnlyField {
                    objectName: "accountEmailField"
                    Layout.fillWidth: true
                    visible: Accounts.signedInUid.length > 0 && !!root.settings && root.settings.email.length > 0
                    label: L10n.t.userEmail
                    value: root.settings ? root.settings.email : ""
                    // The sign-in method; a tap names it.
                    AbstractButton {
                        id: chip
                        objectName: "signInMethodChip"
                        readonly property string method: root.settings ? root.settings.signInMethod : ""
                        implicitWidth: 24
                        implicitHeight: 24
                        Accessible.name: method === "google.com" ? "Google Logo" : (method === "apple.com" ? "Apple Logo" : "Email")
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        onClicked: if (root.settings) root.settings.showSignInMethod()
                        background: Rectangle {
                            radius: 12
                            color: ComponentTheme.dark ? "#33FFFFFF" : "#14000000"
                        }
                        // The provider's mark (the Apple mark black on light, white on dark), else the
                        // e-mail sign.
                        contentItem: Item {
                            Image {
                                id: mark
                                objectName: "signInMethodMark"
                                anchors.centerIn: parent
                                visible: source.toString().length > 0
                                width: 14
                                height: 14
                                sourceSize: Qt.size(28, 28)
                                source: chip.method === "google.com" ? "qrc:/Rozi/assets/images/google-icon-logo.svg"
                                      : chip.method !== "apple.com" ? ""
                                      : ComponentTheme.dark ? "qrc:/Rozi/assets/images/apple-logo-dark.svg"
                                      : "qrc:/Rozi/assets/images/apple-logo.svg"
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: !mark.visible
                                text: "\uE10F"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 13
                                color: AppFrame.palette.roziTextColor
                            }
                        }
                    }
                }
                ReadOnlyField {
                    objectName: "accountUidField"
                    Layout.fillWidth: true
                    visible: Accounts.signedInUid.length > 0
                    label: L10n.t.userID
                    value: Accounts.signedInUid
                }
                Flow {
                    Layout.fillWidth: true
                    visible: !!root.settings && root.settings.emailPasswordUser
                    spacing: 12
                    RoziPrimaryButton {
                        objectName: "changePasswordButton"
                        label: L10n.t.changePassword
                        onClicked: changePasswordDialog.open()
                    }
                    RoziPrimaryButton {
                        objectName: "changeEmailButton"
                        label: L10n.t.changeEmail
                        onClicked: { root.settings.openEmailChange(); changeEmailDialog.open() }
                    }
                }
            }
        }

        // What the user shares and what is shared with them, in three tabs.
        Rectangle {
            objectName: "shareManagementSection"
            width: parent.width
            height: shareColumn.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: shareColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 12
                Text {
                    text: L10n.t.shareManagement
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: "View and manage all your shared content. See what you've shared with others and what others have shared with you."
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Item {
                    width: parent.width
                    height: 40
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: AppFrame.palette.roziCardBorderColor
                    }
                    Row {
                        anchors.fill: parent
                        Repeater {
                            model: [L10n.t.myShares, L10n.t.sharedWithMe, L10n.t.shareLinks]
                            delegate: AbstractButton {
                                id: shareTab
                                required property string modelData
                                required property int index
                                readonly property bool selected: shares.tab === index
                                objectName: "shareTab_" + index
                                width: parent.width / 3
                                height: 40
                                Accessible.name: modelData
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                onClicked: shares.tab = index
                                contentItem: Text {
                                    text: shareTab.modelData
                                    textFormat: Text.PlainText
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    font.weight: shareTab.selected ? Font.DemiBold : Font.Normal
                                    color: shareTab.selected ? AppFrame.palette.roziTextColor : AppFrame.palette.roziTextSecondaryColor
                                }
                                background: Item {
                                    Rectangle {
                                        anchors.bottom: parent.bottom
                                        width: parent.width
                                        height: 2
                                        color: shareTab.selected ? ComponentTheme.accent : "transparent"
                                    }
                                }
                            }
                        }
                    }
                }
                OutsideShareRegistryNotice {
                    objectName: "outsideShareNotice"
                    width: parent.width
                    shown: shares.policyNoticeTab && shares.outsideNoticeShown
                    outsideSharingOff: shares.outsideSharingOff
                }
                BusyIndicator {
                    objectName: "shareListsSpinner"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !shares.ready
                    running: visible
                    width: 28
                    height: 28
                }
                Column {
                    objectName: "shareEmptyState"
                    visible: shares.ready && shares.rows.length === 0
                    width: parent.width
                    topPadding: 8
                    bottomPadding: 8
                    spacing: 6
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: shares.tab === 2 ? "\uE102" : (shares.tab === 1 ? "\uE0F7" : "\uE156")
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 40
                        color: AppFrame.palette.roziTextSecondaryColor
                        opacity: 0.5
                    }
                    Text {
                        objectName: "shareEmptyTitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: shares.emptyTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppFrame.palette.roziTextColor
                    }
                    Text {
                        objectName: "shareEmptyText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: shares.emptyText
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: AppFrame.palette.roziTextSecondaryColor
                    }
                }
                Repeater {
                    model: shares.ready && shares.tab === 2 ? shares.rows : []
                    delegate: ShareLinkCard {
                        required property var modelData
                        objectName: "shareLinkCard_" + modelData.id
                        card: modelData
                        width: shareColumn.width + 16
                        x: -8
                        onCopyRequested: shares.copyLink(modelData.id)
                        onRevokeRequested: revokeDialog.ask("link", modelData.id)
                    }
                }
                Repeater {
                    model: shares.ready && shares.tab !== 2 ? shares.rows : []
                    delegate: Rectangle {
                        id: shareRow
                        required property var modelData
                        objectName: "shareRow_" + modelData.id
                        width: shareColumn.width
                        height: 60
                        radius: 10
                        color: "transparent"
                        border.color: AppFrame.palette.roziCardBorderColor
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 6
                            spacing: 10
                            Rectangle {
                                Layout.preferredWidth: 36
                                Layout.preferredHeight: 36
                                radius: 8
                                color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.12)
                                Text {
                                    anchors.centerIn: parent
                                    text: shareRow.modelData.session ? "\uE55A" : "\uE0CC"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 18
                                    color: ComponentTheme.accent
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: shareRow.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 14
                                    font.weight: Font.Medium
                                    color: AppFrame.palette.roziTextColor
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: shareRow.modelData.subtitle + (shareRow.modelData.date.length > 0 ? " · " + shareRow.modelData.date : "")
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    color: AppFrame.palette.roziTextSecondaryColor
                                }
                            }
                            MiniIconButton {
                                objectName: "shareRevoke"
                                visible: shareRow.modelData.kind !== "received"
                                iconText: "\uE0B7"
                                tooltip: L10n.t.revokeAccess
                                onClicked: revokeMenu.popup()
                                Menu {
                                    id: revokeMenu
                                    MenuItem {
                                        objectName: "shareRevokeMenuItem"
                                        text: L10n.t.revokeAccess
                                        onTriggered: revokeDialog.ask("own", shareRow.modelData.id)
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
                            Text {
                                objectName: "shareViewOnly"
                                visible: shareRow.modelData.kind === "received"
                                text: "\uE0BA"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 16
                                color: AppFrame.palette.roziIconColor
                                HoverHandler { id: viewOnlyHover }
                                ToolTip.visible: viewOnlyHover.hovered
                                ToolTip.text: L10n.t.viewOnlyAccess
                            }
                        }
                    }
                }
            }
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

        Rectangle {
            objectName: "signOutAllDevicesCard"
            width: parent.width
            height: security.implicitHeight + 32
            radius: 12
            color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.08)
            border.color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.3)
            RowLayout {
                id: security
                x: 16; y: 16
                width: parent.width - 32
                spacing: 14
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "\uE193"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 22
                    color: ComponentTheme.accent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: L10n.t.signOutAllDevicesSectionTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: AppFrame.palette.roziTextColor
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: L10n.t.signOutAllDevicesSubtitle
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: AppFrame.palette.roziTextSecondaryColor
                    }
                    RoziPrimaryButton {
                        objectName: "signOutAllDevices"
                        iconText: "\uE10E"
                        label: L10n.t.signOutAllDevices
                        onClicked: signOutAllDialog.open()
                    }
                }
            }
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
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: ComponentTheme.errorRed
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.t.deleteAccountConfirm
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.t.deleteAccountRetainedRecords
                    textFormat: Text.PlainText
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
                        color: ComponentTheme.errorFill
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
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: deleteButton.text
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: "white"
                        }
                    }
                }
            }
        }
    }

    ShareManagementModel { id: shares }
    // The lists are subscribed again once the screen has shown its first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: shares.refresh()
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
                            shares.revoke(revokeDialog.kind, revokeDialog.targetId)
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

    // The verified e-mail change: new address and the current password; it cannot be closed
    // while the change runs, and once the link went out only "Close" is left.
    ResponsiveDialog {
        id: changeEmailDialog
        objectName: "changeEmailDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        closePolicy: root.emailSubmitting ? Popup.NoAutoClose : Popup.CloseOnEscape
        readonly property bool locked: root.emailSubmitting || root.emailDone
        onClosed: {
            newEmail.text = ""
            emailPassword.text = ""
            if (root.settings) root.settings.closeEmailChange()
        }
        RoziModal {
            headline: L10n.t.changeEmail
            closeEnabled: !root.emailSubmitting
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
                    onAccepted: root.settings.submitEmailChange(newEmail.text, text)
                }
                Text {
                    objectName: "emailChangeMessage"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    visible: text.length > 0
                    wrapMode: Text.Wrap
                    text: root.settings ? root.settings.emailChangeMessage : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: root.emailDone ? ComponentTheme.accentText : ComponentTheme.errorRed
                }
                Text {
                    objectName: "emailChangeKeepOld"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    visible: root.emailDone && !!root.settings && root.settings.email.length > 0
                    wrapMode: Text.Wrap
                    text: visible ? L10n.m.get("emailChangeKeepOldAddress", [root.settings.email]) : ""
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
                        text: root.emailDone ? L10n.t.close : L10n.t.cancel
                        enabled: !root.emailSubmitting
                        onClicked: changeEmailDialog.close()
                    }
                    Button {
                        id: updateEmailButton
                        objectName: "updateEmailButton"
                        text: L10n.t.updateEmail
                        enabled: !changeEmailDialog.locked
                        onClicked: root.settings.submitEmailChange(newEmail.text, emailPassword.text)
                        contentItem: Item {
                            implicitWidth: Math.max(label.implicitWidth, 20)
                            implicitHeight: Math.max(label.implicitHeight, 20)
                            Text {
                                id: label
                                anchors.centerIn: parent
                                visible: !root.emailSubmitting
                                text: updateEmailButton.text
                                textFormat: Text.PlainText
                                font: updateEmailButton.font
                                color: updateEmailButton.palette.buttonText
                                opacity: updateEmailButton.enabled ? 1 : 0.5
                            }
                            BusyIndicator {
                                anchors.centerIn: parent
                                visible: root.emailSubmitting
                                running: visible
                                width: 20; height: 20
                            }
                        }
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
