import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The calendar section of the automation settings: connected accounts, the Google and Outlook rows
// (the limit text at five accounts), a connect that waits in the browser or for an administrator,
// and the two switches that need a calendar.
SettingsSectionCard {
    id: root
    objectName: "calendarSection"
    title: L10n.t.calendarSectionTitle
    description: L10n.t.calendarSyncBenefits
    property alias model: calendar

    CalendarSectionModel {
        id: calendar
        onDisconnectConfirmationRequested: function(account) {
            disconnectDialog.account = account
            disconnectDialog.open()
        }
    }

    // The device's own calendars: the Apple row, or their tile with the checklist once in use.
    DeviceCalendarSectionModel { id: device }
    Component.onCompleted: device.shown()
    Connections {
        target: Qt.application
        function onStateChanged() { if (Qt.application.state === Qt.ApplicationActive) device.resumed() }
    }

    // The provider marks, drawn here.
    component ProviderLogo: Item {
        id: logo
        property string provider
        implicitWidth: 20
        implicitHeight: 20
        Grid {
            visible: logo.provider === "microsoft"
            anchors.centerIn: parent
            columns: 2
            spacing: 1
            Repeater {
                model: ["#F25022", "#7FBA00", "#00A4EF", "#FFB900"]
                Rectangle { width: 9; height: 9; color: modelData }
            }
        }
        Text {
            visible: logo.provider === "apple"
            anchors.centerIn: parent
            text: "\uE34E"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.text
        }
        Rectangle {
            visible: logo.provider !== "microsoft" && logo.provider !== "apple"
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: "#4285F4"
            Text {
                anchors.centerIn: parent
                text: "G"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.bold: true
                color: "#4285F4"
            }
        }
    }

    // A provider row, or with a cancel action a waiting row.
    component ProviderRow: Rectangle {
        id: row
        property string rowKey
        property string provider
        property string title
        property string subtitle
        property string announced
        property bool enabledRow: true
        property bool busy: false
        property bool waiting: false
        property bool stacked: width < 300
        signal activated()
        signal cancelled()
        objectName: rowKey
        Layout.fillWidth: true
        implicitHeight: Math.max(56, content.implicitHeight + 24)
        radius: 8
        color: ComponentTheme.surfaceContainerHighest
        opacity: waiting || enabledRow ? 1 : 0.5
        Accessible.role: waiting ? Accessible.StaticText : Accessible.Button
        Accessible.name: announced.length > 0 ? announced : title
        Accessible.description: subtitle
        GridLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.topMargin: 12
            anchors.rightMargin: 12
            anchors.bottomMargin: 12
            columns: row.waiting && row.stacked ? 1 : 2
            columnSpacing: 12
            rowSpacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ProviderLogo { provider: row.provider }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.subtitle
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
            }
            RowLayout {
                spacing: 8
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                BusyIndicator {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    visible: row.busy || row.waiting
                    running: visible
                }
                Text {
                    visible: !row.waiting && !row.busy
                    text: "\uE06F"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.textSecondary
                }
                Button {
                    objectName: "calendar-cancel"
                    visible: row.waiting
                    flat: true
                    text: L10n.t.cancel
                    onClicked: row.cancelled()
                }
            }
        }
        TapHandler {
            enabled: !row.waiting && row.enabledRow
            onTapped: row.activated()
        }
        HoverHandler { cursorShape: row.enabledRow && !row.waiting ? Qt.PointingHandCursor : Qt.ArrowCursor }
    }

    // The Outlook waiting row with the consent hint once the attempt is 20 seconds old.
    component OutlookWaitingRow: ColumnLayout {
        id: outlookWaiting
        property bool hint: false
        property string hintUrl
        signal cancelled()
        signal copyLinkRequested(string url)
        signal learnMoreRequested()
        Layout.fillWidth: true
        spacing: 8
        ProviderRow {
            rowKey: "calendar-connect-progress"
            provider: "microsoft"
            title: L10n.t.outlookCalendar
            subtitle: L10n.t.outlookCalendarWaitingInBrowser
            waiting: true
            onCancelled: outlookWaiting.cancelled()
        }
        CalendarAdminConsentPanel {
            Layout.fillWidth: true
            visible: outlookWaiting.hint
            hint: true
            adminConsentUrl: outlookWaiting.hintUrl
            onCopyLinkRequested: url => outlookWaiting.copyLinkRequested(url)
            onLearnMoreRequested: outlookWaiting.learnMoreRequested()
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 16

        // The tiles stand in a list of their own, out of the layout's reach: every change of the
        // connections makes them anew, and a layout laid out again after one of its tiles was
        // freed would read it. A list view rather than a positioner: in the settings page's
        // nested layouts a positioner's height never reached the layout, which drew the
        // chooser over the tiles. Each tile takes the list's width itself.
        ListView {
            objectName: "calendar-accounts"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            visible: calendar.hasAccounts
            spacing: 12
            model: calendar.accounts
            delegate: Rectangle {
                id: tile
                required property var modelData
                objectName: modelData.key
                width: parent ? parent.width : 0
                implicitHeight: tileColumn.implicitHeight
                radius: 8
                color: ComponentTheme.surfaceContainerHighest
                ColumnLayout {
                    id: tileColumn
                    width: parent.width
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        Layout.leftMargin: 16
                        spacing: 12
                        ProviderLogo { provider: tile.modelData.provider }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: tile.modelData.primary ? "calendar-provider-name" : ""
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: tile.modelData.disconnecting ? L10n.t.calendarDisconnecting
                                      : tile.modelData.provider === "microsoft" ? "Outlook Calendar" : "Google Calendar"
                                font.pixelSize: 14
                                font.weight: 600
                                color: ComponentTheme.text
                            }
                            RowLayout {
                                visible: tile.modelData.email.length > 0
                                spacing: 4
                                Text {
                                    text: tile.modelData.email
                                    textFormat: Text.PlainText
                                    font.pixelSize: 12
                                    color: ComponentTheme.textSecondary
                                }
                                Text {
                                    objectName: "calendar-reconnect-warning"
                                    visible: tile.modelData.warning
                                    text: "\uE193"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 12
                                    color: ComponentTheme.errorRed
                                }
                            }
                        }
                        Item {
                            Layout.preferredWidth: 44
                            Layout.preferredHeight: 44
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 20
                                height: 20
                                visible: tile.modelData.disconnecting
                                running: visible
                            }
                            ToolButton {
                                objectName: tile.modelData.disconnectKey
                                anchors.fill: parent
                                visible: !tile.modelData.disconnecting
                                enabled: !calendar.busy
                                text: "\uE19C"
                                font.family: ComponentTheme.iconFontFamily
                                ToolTip.visible: hovered
                                ToolTip.text: L10n.t.disconnect
                                Accessible.name: tile.modelData.announce.length > 0
                                                 ? L10n.t.disconnect + ", " + tile.modelData.announce : L10n.t.disconnect
                                onClicked: calendar.disconnectAccount(tile.modelData.id)
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        visible: tile.modelData.showReconnect
                        implicitHeight: 1
                        color: ComponentTheme.cardBorder
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 48
                        Layout.topMargin: 12
                        Layout.rightMargin: 12
                        Layout.bottomMargin: 14
                        visible: tile.modelData.showReconnect
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.calendarReconnectReason
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.text
                        }
                        Button {
                            objectName: tile.modelData.reconnectKey
                            enabled: !calendar.busy
                            text: tile.modelData.reconnectOutlook ? L10n.t.reconnectOutlookCalendar : L10n.t.calendarReconnectAccount
                            Accessible.name: tile.modelData.announce.length > 0
                                             ? text + ", " + tile.modelData.announce : text
                            onClicked: calendar.reconnect(tile.modelData.id)
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "calendar-account-apple"
            Layout.fillWidth: true
            visible: device.supported && device.inUse
            implicitHeight: deviceTile.implicitHeight
            radius: 8
            color: ComponentTheme.surfaceContainerHighest
            ColumnLayout {
                id: deviceTile
                width: parent.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    Layout.leftMargin: 16
                    spacing: 12
                    ProviderLogo { provider: "apple" }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.appleCalendarProviderName
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: 600
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.appleCalendarSubtitle
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                    ToolButton {
                        objectName: "calendar-disconnect-apple"
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        text: "\uE19C"
                        font.family: ComponentTheme.iconFontFamily
                        ToolTip.visible: hovered
                        ToolTip.text: L10n.t.disconnect
                        Accessible.name: L10n.t.disconnect
                        onClicked: device.disconnectDevice()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: ComponentTheme.cardBorder
                }
                DeviceCalendarChecklist {
                    Layout.fillWidth: true
                    Layout.leftMargin: 48
                    Layout.topMargin: 2
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 4
                    model: device
                }
            }
        }

        // At the limit only the text, and a waiting row if one is due.
        ColumnLayout {
            Layout.fillWidth: true
            visible: calendar.limitReached
            spacing: 12
            Text {
                objectName: "calendarAccountLimitReached"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.calendarAccountLimitReached
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            ProviderRow {
                rowKey: "calendar-connect-google-progress"
                provider: "google"
                title: L10n.t.googleCalendarProviderName
                subtitle: L10n.t.outlookCalendarWaitingInBrowser
                waiting: true
                visible: calendar.googleWaiting
                onCancelled: calendar.cancelGoogle()
            }
            OutlookWaitingRow {
                visible: !calendar.googleWaiting && calendar.outlookWaiting
                hint: calendar.consentHint
                hintUrl: calendar.consentHintUrl
                onCancelled: calendar.cancelMicrosoft()
                onCopyLinkRequested: url => calendar.copyAdminLink(url)
                onLearnMoreRequested: calendar.openAdminHelp()
            }
        }

        ColumnLayout {
            objectName: "calendarProviderRows"
            Layout.fillWidth: true
            visible: !calendar.limitReached
            spacing: 12
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: -4
                visible: calendar.showChooser
                text: L10n.t.calendarChooseProvider
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            ProviderRow {
                rowKey: "calendar-connect-google-progress"
                provider: "google"
                title: L10n.t.googleCalendarProviderName
                subtitle: L10n.t.outlookCalendarWaitingInBrowser
                waiting: true
                visible: calendar.googleWaiting
                onCancelled: calendar.cancelGoogle()
            }
            ProviderRow {
                visible: !calendar.googleWaiting
                rowKey: calendar.hasAccounts ? "calendar-connect-google-add" : "calendar-connect-google"
                provider: "google"
                title: "Google Calendar"
                subtitle: L10n.t.googleCalendarSubtitle
                announced: L10n.t.connectGoogleCalendar
                enabledRow: !calendar.outlookWaiting && !calendar.busy
                busy: calendar.googleSpinner
                onActivated: calendar.addGoogle()
            }
            OutlookWaitingRow {
                visible: !calendar.googleWaiting && calendar.outlookWaiting
                hint: calendar.consentHint
                hintUrl: calendar.consentHintUrl
                onCancelled: calendar.cancelMicrosoft()
                onCopyLinkRequested: url => calendar.copyAdminLink(url)
                onLearnMoreRequested: calendar.openAdminHelp()
            }
            ProviderRow {
                visible: calendar.googleWaiting || !calendar.outlookWaiting
                rowKey: calendar.hasAccounts ? "calendar-connect-microsoft-add" : "calendar-connect-microsoft"
                provider: "microsoft"
                title: "Outlook Calendar"
                subtitle: L10n.t.outlookCalendarSubtitle
                announced: L10n.t.connectOutlookCalendar
                enabledRow: !calendar.outlookWaiting && !calendar.busy
                onActivated: calendar.addMicrosoft()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: device.supported && !device.inUse
            spacing: 8
            ProviderRow {
                rowKey: "calendar-connect-apple"
                provider: "apple"
                title: L10n.t.appleCalendarProviderName
                subtitle: L10n.t.appleCalendarSubtitle
                announced: L10n.t.connectAppleCalendar
                enabledRow: !calendar.busy && !calendar.outlookWaiting && !device.connecting
                busy: device.connecting
                onActivated: device.connectDevice()
            }
            Text {
                objectName: "calendar-apple-denied"
                Layout.fillWidth: true
                visible: device.accessDenied
                wrapMode: Text.Wrap
                text: L10n.t.appleCalendarAccessDeniedMacos
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }

        CalendarAdminConsentPanel {
            Layout.fillWidth: true
            visible: calendar.adminReason.length > 0
            reason: calendar.adminReason
            adminConsentUrl: calendar.adminConsentUrl
            canTryAgain: !calendar.busy
            onTryAgainRequested: calendar.retryOutlook()
            onCopyLinkRequested: url => calendar.copyAdminLink(url)
            onLearnMoreRequested: calendar.openAdminHelp()
        }

        Column {
            Layout.fillWidth: true
            visible: calendar.showChooser
            spacing: 12
            SettingsSwitchPanel {
                width: parent.width
                tileKey: "automation-calendar-context-toggle"
                title: L10n.t.useCalendarContextInAiTitle
                subtitle: calendar.outlookOnly ? L10n.t.useOutlookCalendarContextInAiSubtitle : L10n.t.useCalendarContextInAiSubtitle
                value: calendar.useCalendarContext
                onToggled: function(value) { calendar.setUseCalendarContext(value) }
            }
            SettingsSwitchPanel {
                width: parent.width
                tileKey: "automation-scheduled-meetings-toggle"
                title: L10n.t.autoDetectMeetingsTitle
                subtitle: L10n.t.autoDetectMeetingsSubtitle
                value: calendar.autoDetectMeetings
                onToggled: function(value) { calendar.setAutoDetectMeetings(value) }
            }
        }

        Text {
            objectName: "calendar-other-provider-connected"
            Layout.fillWidth: true
            visible: calendar.otherProviderConnected
            wrapMode: Text.Wrap
            text: L10n.t.calendarOtherProviderConnected
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        Text {
            objectName: "calendarRetryRecommended"
            Layout.fillWidth: true
            visible: calendar.retryRecommended
            wrapMode: Text.Wrap
            text: L10n.t.calendarConnectRetryRecommended
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.errorRed
        }
    }

    // Disconnecting one of several calendars asks first.
    ResponsiveDialog {
        id: disconnectDialog
        objectName: "calendarDisconnectDialog"
        parent: Overlay.overlay
        property string account
        property bool answered: false
        onAboutToShow: answered = false
        onClosed: if (!answered) calendar.answerDisconnect(false)
        RoziModal {
            headline: L10n.t.calendarDisconnectConfirmTitle
            onDismissed: disconnectDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.m.get("calendarDisconnectConfirmBody", [disconnectDialog.account])
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "calendarDisconnectCancel"
                        flat: true
                        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                        text: L10n.t.cancel
                        onClicked: disconnectDialog.close()
                    }
                    Button {
                        objectName: "calendarDisconnectConfirm"
                        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                        text: L10n.t.disconnect
                        palette.button: ComponentTheme.errorFill
                        palette.buttonText: "white"
                        onClicked: {
                            disconnectDialog.answered = true
                            disconnectDialog.close()
                            calendar.answerDisconnect(true)
                        }
                    }
                }
            }
        }
    }
}
