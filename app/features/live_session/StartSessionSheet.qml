import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The start-session sheet: a plan due now, or the session configuration (topic, session type,
// context, and under "More options" the meeting language, the transcript source and the keep-audio
// switch), the calendar event whose details go into the session, and Cancel / Start. Its values
// live in the shell's start sheet controller from opening to closing.
ResponsiveDialog {
    id: root
    objectName: "startSessionSheet"
    adaptive: true
    property var sheet: AppShell.startSheet

    function itemWith(list, key, value) {
        for (let i = 0; i < list.length; ++i)
            if (list[i][key] === value) return list[i]
        return null
    }

    onAboutToShow: if (sheet) sheet.open()
    onClosed: if (sheet) sheet.close()

    Connections {
        target: root.sheet
        function onCloseRequested() { root.close() }
    }
    // "Create new context" in the configuration opens the context editor over the sheet.
    SessionContextEditor {
        parent: Overlay.overlay
        z: 10
        source: root.sheet ? root.sheet.contextEditors : null
        active: root.opened
    }

    RoziModal {
        id: modal
        headline: L10n.t.startRoziSession
        size: RoziModalSize.medium
        // Only desktop layouts have a close button; the bottom sheet closes by its handle or Cancel.
        closeShown: RoziLayout.isDesktop
        closeEnabled: true
        onDismissed: root.close()
        // At most 480 wide, in the middle of a wider bottom sheet.
        width: parent ? Math.min(parent.width, 480) : 480
        x: parent ? Math.max(0, (parent.width - width) / 2) : 0

        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16

            CustomDropdown {
                objectName: "start-sheet-plan-picker"
                Layout.fillWidth: true
                visible: root.sheet !== null && root.sheet.plans.length > 0
                fieldEnabled: root.sheet !== null && !root.sheet.topicBusy
                labelText: L10n.t.planPickerLabel
                items: root.sheet ? [{ id: "", title: L10n.t.planPickerNone }].concat(root.sheet.plans) : []
                value: root.sheet ? root.itemWith(items, "id", root.sheet.pickedPlanId) : null
                itemLabel: function(item) { return item ? item.title : "" }
                onActivated: function(item) { root.sheet.pickPlan(item.id) }
            }
            Text {
                objectName: "startSheetPlanNote"
                Layout.fillWidth: true
                visible: root.sheet !== null && root.sheet.planPicked
                text: L10n.t.planPickerUsesPlan
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }

            SessionConfigurationSelector {
                objectName: "startSheetConfiguration"
                Layout.fillWidth: true
                model: root.sheet ? root.sheet.configuration : null
                namePrefix: "startSheet"
                // Hidden but kept in place while a plan is picked.
                visible: root.sheet !== null && !root.sheet.planPicked
                enabled: visible
                onSessionTypePickerRequested: AppShell.pickerDialogs.showSessionTypes()
                onLanguagePickerRequested: AppShell.pickerDialogs.showLanguages(root.sheet.meetingLanguage)
            }

            CalendarContextChip {
                objectName: "startSheetCalendarChip"
                Layout.fillWidth: true
                visible: root.sheet !== null && root.sheet.showCalendarChip
                chip: root.sheet ? root.sheet.inviteChip : ({ picker: false, title: "", time: "", rows: [] })
                contextEnabled: root.sheet ? root.sheet.useCalendarContext : false
                onToggled: function(value) { root.sheet.setUseCalendarContext(value) }
                onPicked: function(pickId) { root.sheet.pickEvent(pickId) }
            }

            // Footer: Cancel and Start in a row when both fit, else Start above Cancel.
            Item {
                id: footer
                objectName: "startSheetFooter"
                Layout.fillWidth: true
                TextMetrics { id: cancelMetrics; font.pixelSize: 15; font.weight: 600; text: L10n.t.cancel }
                TextMetrics { id: startMetrics; font.pixelSize: 15; font.weight: 600; text: L10n.t.startSession }
                readonly property var layout: root.sheet
                    ? root.sheet.footerLayout(cancelMetrics.advanceWidth, startMetrics.advanceWidth, width)
                    : ({ cancelWidth: 64, startWidth: 64, inRow: true })
                implicitHeight: layout.inRow ? 44 : 96
                Button {
                    id: cancelButton
                    objectName: "startSheetCancelButton"
                    text: L10n.t.cancel
                    width: footer.layout.cancelWidth
                    height: 44
                    x: footer.layout.inRow ? 0 : (footer.width - width) / 2
                    y: footer.layout.inRow ? 0 : 52
                    onClicked: root.close()
                }
                RoziPrimaryButton {
                    objectName: "startSheetStartButton"
                    label: L10n.t.startSession
                    hasAction: root.sheet !== null && !root.sheet.topicBusy
                    width: footer.layout.startWidth
                    height: 44
                    x: footer.layout.inRow ? footer.width - width : (footer.width - width) / 2
                    y: 0
                    onClicked: root.sheet.start()
                }
            }
            Item { Layout.preferredHeight: 8 }
        }
    }
}
