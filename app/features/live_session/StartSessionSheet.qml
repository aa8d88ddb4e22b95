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
    property bool moreOptions: false
    readonly property var languages: sheet ? sheet.languages : []
    // The pickers' own entry that opens the visibility dialog.
    readonly property var customizeEntry: ({ id: "picker:customize", code: "picker:customize", name: L10n.t.pickerCustomizeList })

    function itemWith(list, key, value) {
        for (let i = 0; i < list.length; ++i)
            if (list[i][key] === value) return list[i]
        return null
    }

    onAboutToShow: {
        moreOptions = false
        if (sheet) sheet.open()
    }
    onClosed: if (sheet) sheet.close()

    Connections {
        target: root.sheet
        function onCloseRequested() { root.close() }
    }

    RoziModal {
        id: modal
        headline: L10n.t.startRoziSession
        size: RoziModalSize.medium
        closeEnabled: RoziLayout.isDesktop
        onDismissed: root.close()
        width: parent ? Math.min(parent.width, 480) : 480

        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16

            CustomDropdown {
                objectName: "startSheetPlanPicker"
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
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }

            ColumnLayout {
                id: picker
                objectName: "startSheetConfiguration"
                Layout.fillWidth: true
                spacing: 16
                // Hidden but kept in place while a plan is picked.
                visible: root.sheet !== null && !root.sheet.planPicked
                enabled: visible

                CustomDropdown {
                    objectName: "startSheetTopicDropdown"
                    Layout.fillWidth: true
                    visible: root.sheet !== null && root.sheet.topics.length > 0
                    labelText: L10n.t.topic
                    items: root.sheet ? [{ key: "", name: L10n.t.noTopic }].concat(root.sheet.topics) : []
                    value: root.sheet ? root.itemWith(items, "key", root.sheet.topicKey) : null
                    itemLabel: function(item) { return item ? item.name : "" }
                    onActivated: function(item) { root.sheet.setTopicKey(item.key) }
                }
                CustomDropdown {
                    objectName: "startSheetTypeDropdown"
                    Layout.fillWidth: true
                    labelText: L10n.t.sessionType
                    items: root.sheet ? root.sheet.sessionTypes.concat([root.customizeEntry]) : []
                    value: root.sheet ? root.itemWith(items, "id", root.sheet.sessionTypeId) : null
                    itemLabel: function(item) { return item ? item.name : "" }
                    onActivated: function(item) {
                        if (item.id === "picker:customize") AppShell.pickerDialogs.showSessionTypes()
                        else root.sheet.selectSessionType(item.id)
                    }
                }
                CustomDropdown {
                    objectName: "startSheetContextDropdown"
                    Layout.fillWidth: true
                    visible: root.sheet !== null && root.sheet.contexts.length > 0
                    labelText: L10n.t.sessionContext
                    items: root.sheet ? [{ id: "", title: L10n.t.noContext }].concat(root.sheet.contexts) : []
                    value: root.sheet ? root.itemWith(items, "id", root.sheet.contextId) : null
                    itemLabel: function(item) { return item ? item.title : "" }
                    onActivated: function(item) { root.sheet.setContextId(item.id) }
                }

                AbstractButton {
                    id: moreToggle
                    objectName: "startSheetMoreOptions"
                    Layout.fillWidth: true
                    implicitHeight: 36
                    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                    onClicked: root.moreOptions = !root.moreOptions
                    contentItem: RowLayout {
                        spacing: 6
                        Text {
                            text: L10n.t.planMoreOptions
                            font.pixelSize: 14
                            font.weight: 600
                            color: ComponentTheme.text
                        }
                        Text {
                            text: root.moreOptions ? "\u25B4" : "\u25BE"
                            font.pixelSize: 14
                            color: ComponentTheme.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
                ColumnLayout {
                    objectName: "startSheetMoreSection"
                    Layout.fillWidth: true
                    visible: root.moreOptions
                    spacing: 16
                    CustomDropdown {
                        objectName: "startSheetLanguageDropdown"
                        Layout.fillWidth: true
                        labelText: L10n.t.meetingLanguage
                        items: root.languages.concat([root.customizeEntry])
                        value: root.sheet ? root.itemWith(root.languages, "code", root.sheet.meetingLanguage) : null
                        searchThreshold: 8
                        itemLabel: function(item) { return item ? item.name : "" }
                        alwaysShowInSearch: function(item) { return item.code === "picker:customize" }
                        onActivated: function(item) {
                            if (item.code === "picker:customize") AppShell.pickerDialogs.showLanguages(root.sheet.meetingLanguage)
                            else root.sheet.setMeetingLanguage(item.code)
                        }
                    }
                    CustomDropdown {
                        objectName: "startSheetSourceDropdown"
                        Layout.fillWidth: true
                        visible: root.sheet !== null && root.sheet.omiOffered
                        labelText: L10n.t.microphone + " / " + L10n.t.audioSourceOmi
                        items: [{ id: "microphone", name: L10n.t.audioSourceThisDevice }, { id: "omi", name: L10n.t.audioSourceOmi }]
                        value: root.sheet ? root.itemWith(items, "id", root.sheet.transcriptSource) : null
                        itemLabel: function(item) { return item ? item.name : "" }
                        onActivated: function(item) { root.sheet.setTranscriptSource(item.id) }
                    }
                    RoziSwitchListTile {
                        objectName: "startSheetKeepAudio"
                        Layout.fillWidth: true
                        title: L10n.t.keepAudio
                        value: root.sheet ? root.sheet.keepAudio : false
                        onToggled: function(value) { root.sheet.setKeepAudio(value) }
                    }
                }
            }

            Rectangle {
                objectName: "startSheetCalendarChip"
                Layout.fillWidth: true
                visible: root.sheet !== null && root.sheet.showCalendarChip
                implicitHeight: chipColumn.implicitHeight + 20
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: ComponentTheme.cardBorder
                ColumnLayout {
                    id: chipColumn
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 6
                    RoziSwitchListTile {
                        objectName: "startSheetCalendarToggle"
                        Layout.fillWidth: true
                        dense: true
                        title: L10n.t.calendarContextChipTitle
                        subtitle: root.sheet && root.sheet.selectedEvent.title !== undefined ? root.sheet.selectedEvent.title : ""
                        value: root.sheet ? root.sheet.useCalendarContext : false
                        onToggled: function(value) { root.sheet.setUseCalendarContext(value) }
                    }
                    CustomDropdown {
                        objectName: "startSheetEventPicker"
                        Layout.fillWidth: true
                        visible: root.sheet !== null && root.sheet.candidateEvents.length > 1
                        items: root.sheet ? root.sheet.candidateEvents : []
                        value: root.sheet ? root.itemWith(items, "id", root.sheet.selectedEvent.id) : null
                        itemLabel: function(item) { return item ? item.title : "" }
                        onActivated: function(item) { root.sheet.pickEvent(item.id) }
                    }
                }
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
