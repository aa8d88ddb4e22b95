import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Why an organisation's Outlook connect is blocked (or, with `hint`, the generic hint for a connect
// that is still waiting), with the administrator's link to copy, the help article and optionally
// Try again. Thin: the host handles the three actions.
Rectangle {
    id: panel
    property string reason: "adminConsentRequired"
    property string adminConsentUrl
    property bool canTryAgain: false
    property bool hint: false
    property bool embedded: false
    signal tryAgainRequested()
    signal copyLinkRequested(string url)
    signal learnMoreRequested()

    objectName: hint ? "calendar-admin-hint" : "calendar-admin-consent-panel"
    implicitHeight: column.implicitHeight + (embedded ? 0 : 32)
    radius: embedded ? 0 : 8
    color: embedded ? "transparent" : ComponentTheme.surfaceContainerHighest

    // The outlined, stadium-shaped action of the panel and the card's Cancel.
    component CompactAction: Button {
        id: action
        property string label
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
        implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
        Accessible.name: label
        contentItem: Text {
            text: action.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.onSurface
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: height / 2
            color: action.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent"
            border.width: 1
            border.color: Qt.rgba(ComponentTheme.outline.r, ComponentTheme.outline.g, ComponentTheme.outline.b, 0.35)
        }
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: panel.embedded ? 0 : 16 }
        spacing: 12
        Text {
            objectName: "calendar-admin-explanation"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ComponentTheme.text
            text: panel.hint ? L10n.t.outlookCalendarAdminHint
                  : panel.reason === "adminApprovalRequested" ? L10n.t.calendarAdminApprovalRequested
                  : panel.reason === "assignmentRequired" ? L10n.t.calendarAssignmentRequired
                  : panel.reason === "blockedByPolicy" ? L10n.t.calendarBlockedByPolicy
                  : L10n.t.calendarAdminConsentRequired
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            CompactAction {
                objectName: "calendar-admin-try-again"
                visible: panel.canTryAgain
                label: L10n.t.tryAgain
                onClicked: panel.tryAgainRequested()
            }
            CompactAction {
                objectName: "calendar-admin-copy-link"
                visible: panel.adminConsentUrl.length > 0
                label: L10n.t.calendarCopyAdminLink
                onClicked: panel.copyLinkRequested(panel.adminConsentUrl)
            }
            CompactAction {
                objectName: "calendar-admin-learn-more"
                label: L10n.t.learnMore
                onClicked: panel.learnMoreRequested()
            }
        }
    }
}
