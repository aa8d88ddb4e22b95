import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The sessions list's invitation to connect a calendar or, with a calendar connected, to turn on
// meeting reminders on this device; dismissible. Thin over CalendarConnectCardModel.
Item {
    id: root
    property bool eligible: false
    property string userId
    property alias model: card
    readonly property bool shown: card.mode.length > 0
    // The provider buttons stand side by side only with room for them and while 14-point text
    // renders at no more than 18 points; a larger text scale stacks them.
    readonly property bool sideBySide: content.width >= 280 && 14 * ComponentTheme.textScale <= 18

    implicitHeight: shown ? frame.implicitHeight : 0
    visible: shown

    CalendarConnectCardModel {
        id: card
        eligible: root.eligible
        userId: root.userId
    }

    component ProviderMark: Item {
        id: mark
        property string provider
        implicitWidth: 18
        implicitHeight: 18
        Grid {
            visible: mark.provider === "microsoft"
            anchors.centerIn: parent
            columns: 2
            spacing: 1
            Repeater {
                model: ["#F25022", "#7FBA00", "#00A4EF", "#FFB900"]
                Rectangle { required property var modelData; width: 8; height: 8; color: modelData }
            }
        }
        Rectangle {
            visible: mark.provider !== "microsoft"
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: "#4285F4"
            Text {
                anchors.centerIn: parent
                text: "G"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.bold: true
                color: "#4285F4"
            }
        }
    }

    component ProviderButton: Button {
        id: button
        property string provider
        property string label
        property string spokenLabel
        property bool spinning: false
        Layout.fillWidth: true
        // Equal halves side by side, whatever the labels' widths.
        Layout.preferredWidth: 1
        implicitHeight: 44
        Accessible.name: spokenLabel
        contentItem: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: button.spinning
                running: visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            ProviderMark { visible: !button.spinning; provider: button.provider }
            Text {
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Item { Layout.fillWidth: true }
        }
        background: Rectangle {
            radius: 8
            color: button.hovered && button.enabled ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.width: 1
            border.color: ComponentTheme.secondaryBorder
            opacity: button.enabled ? 1 : 0.5
        }
    }

    Rectangle {
        id: frame
        objectName: "calendar-connect-card"
        width: parent.width
        implicitHeight: content.implicitHeight + 40
        radius: 16
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder

        ColumnLayout {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "\uE063"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.accent
                }
                Text {
                    objectName: "calendar-card-title"
                    Layout.fillWidth: true
                    text: L10n.t.calendarConnectCardTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    color: ComponentTheme.text
                }
                ToolButton {
                    objectName: "calendar-card-dismiss"
                    Accessible.name: L10n.t.dismiss
                    ToolTip.visible: hovered
                    ToolTip.text: L10n.t.dismiss
                    contentItem: Text {
                        text: "\uE1B2"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: card.dismiss()
                }
            }

            Text {
                objectName: "calendar-card-body"
                Layout.fillWidth: true
                text: card.mode === "reminders" ? L10n.t.calendarConnectCardRemindersBody : L10n.t.calendarConnectCardBody
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.onSurfaceVariant
            }

            GridLayout {
                Layout.fillWidth: true
                visible: card.mode === "connect"
                columns: root.sideBySide ? 2 : 1
                columnSpacing: 8
                rowSpacing: 8
                ProviderButton {
                    objectName: "calendar-card-google"
                    provider: "google"
                    label: L10n.t.googleCalendarProviderName
                    spokenLabel: L10n.t.connectGoogleCalendar
                    spinning: card.googleSpinner
                    enabled: !card.busy
                    onClicked: card.connectGoogle()
                }
                ProviderButton {
                    objectName: "calendar-card-microsoft"
                    provider: "microsoft"
                    label: L10n.t.calendarConnectCardOutlook
                    spokenLabel: L10n.t.connectOutlookCalendar
                    spinning: card.microsoftSpinner
                    enabled: !card.busy
                    onClicked: card.connectMicrosoft()
                }
            }

            RoziPrimaryButton {
                objectName: "calendar-card-reminders"
                visible: card.mode === "reminders"
                label: L10n.t.calendarConnectCardTurnOnReminders
                hasAction: !card.busy
                onClicked: card.enableReminders()
            }

            RowLayout {
                Layout.fillWidth: true
                visible: card.mode === "connect" && card.waitingInBrowser
                spacing: 8
                Text {
                    objectName: "calendar-card-waiting"
                    Layout.fillWidth: true
                    text: L10n.t.outlookCalendarWaitingInBrowser
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: ComponentTheme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                CalendarAdminConsentPanel.CompactAction {
                    objectName: "calendar-card-cancel"
                    label: L10n.t.cancel
                    onClicked: card.cancel()
                }
            }

            CalendarAdminConsentPanel {
                Layout.fillWidth: true
                visible: card.mode === "connect" && card.showPendingHint
                hint: true
                embedded: true
                reason: "adminConsentRequired"
                adminConsentUrl: card.adminConsentUrl
                onCopyLinkRequested: url => card.copyAdminLink(url)
                onLearnMoreRequested: card.openAdminHelp()
            }

            CalendarAdminConsentPanel {
                Layout.fillWidth: true
                visible: card.mode === "connect" && !card.showPendingHint && card.adminBlocked
                reason: card.failureReason
                adminConsentUrl: card.adminConsentUrl
                canTryAgain: !card.busy
                onTryAgainRequested: card.connectMicrosoft()
                onCopyLinkRequested: url => card.copyAdminLink(url)
                onLearnMoreRequested: card.openAdminHelp()
            }

            Text {
                objectName: "calendar-card-other-provider-connected"
                Layout.fillWidth: true
                visible: card.mode === "connect" && card.otherProviderConnected
                text: L10n.t.calendarOtherProviderConnected
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }

            Text {
                objectName: "calendar-card-retry"
                Layout.fillWidth: true
                visible: card.mode === "connect" && card.retryRecommended
                text: L10n.t.calendarConnectRetryRecommended
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
        }
    }
}
