import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One meeting tool's card on the import sheet: its state, notes and actions, all read from the
// card map of MeetingHistoryImportSheetModel. Framed with a full-width button, or compact: the
// whole card is one button titled with the action. Its items are named after the card's source
// ("meeting-history-import-card-action-krisp"), so each card of the sheet can be found on its own.
ColumnLayout {
    id: root
    property var card: ({})
    readonly property string sourceSuffix: card.source ? "-" + card.source : ""
    property bool compact: false
    signal primaryPressed()
    signal cancelPressed()
    signal disconnectPressed()

    readonly property bool inProgress: card.state === "waitingForBrowser" || card.state === "running"
    spacing: 8

    component Line: Text {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: ComponentTheme.textSecondary
    }

    Rectangle {
        id: frame
        objectName: "meeting-history-import-source-card" + root.sourceSuffix
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 32
        radius: 12
        color: ComponentTheme.card
        border.width: activeFocus ? 2 : 1
        border.color: activeFocus ? ComponentTheme.focusAccent : ComponentTheme.cardBorder
        opacity: root.compact && !root.inProgress && !card.primaryEnabled ? 0.5 : 1.0
        // The compact card is a button: Tab reaches it and Space or Enter presses it as a click does.
        readonly property bool pressable: root.compact && !root.inProgress && card.primaryEnabled === true
        activeFocusOnTab: pressable
        Accessible.focusable: pressable
        Accessible.onPressAction: if (pressable) root.primaryPressed()
        Keys.onSpacePressed: (event) => { if (pressable && !event.isAutoRepeat) root.primaryPressed() }
        Keys.onReturnPressed: if (pressable) root.primaryPressed()
        Keys.onEnterPressed: if (pressable) root.primaryPressed()
        Accessible.role: root.compact && !root.inProgress ? Accessible.Button : Accessible.Grouping
        Accessible.name: root.compact ? (card.actionLabel || "") : (card.title || "")
        Accessible.description: root.compact ? (card.accessibleHint || "") : ""

        MouseArea {
            objectName: root.compact ? "meeting-history-import-card-action" + root.sourceSuffix : ""
            anchors.fill: parent
            enabled: root.compact && !root.inProgress && card.primaryEnabled === true
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.primaryPressed()
        }

        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: root.compact ? (card.actionLabel || "") : (card.title || "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    color: ComponentTheme.text
                }
                BusyIndicator {
                    visible: root.compact && root.inProgress
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                }
                Button {
                    objectName: "meeting-history-import-card-cancel" + root.sourceSuffix
                    visible: root.compact && root.inProgress
                    text: L10n.t.cancel
                    onClicked: root.cancelPressed()
                }
                Text {
                    visible: root.compact && !root.inProgress
                    text: "\uE06F"  // chevron-right
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.textSecondary
                }
            }
            Line {
                objectName: "meeting-history-import-status" + root.sourceSuffix
                text: card.status || ""
                color: ComponentTheme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Line { objectName: "meeting-history-import-tool-note" + root.sourceSuffix; text: card.toolNote || "" }
            Line { objectName: "meeting-history-import-consent-note" + root.sourceSuffix; text: card.consentNote || "" }
            Line { objectName: "meeting-history-import-storage-note" + root.sourceSuffix; text: card.storageNote || "" }
            Line { objectName: "meeting-history-import-waiting-hint" + root.sourceSuffix; text: card.waitingHint || "" }
            Line { objectName: "meeting-history-import-running-line" + root.sourceSuffix; text: card.runningLine || "" }
            RoziPrimaryButton {
                objectName: "meeting-history-import-card-action" + root.sourceSuffix
                visible: !root.compact
                Layout.fillWidth: true
                Layout.topMargin: 6
                label: card.primaryLabel || ""
                hasAction: card.primaryEnabled === true
                onClicked: root.inProgress ? root.cancelPressed() : root.primaryPressed()
            }
        }
    }
    Button {
        objectName: "meeting-history-import-disconnect" + root.sourceSuffix
        visible: card.showDisconnect === true
        enabled: card.disconnectEnabled === true
        text: L10n.t.disconnect
        onClicked: root.disconnectPressed()
    }
    Line {
        objectName: "meeting-history-import-disconnect-hint" + root.sourceSuffix
        text: card.disconnectHint || ""
    }
}
