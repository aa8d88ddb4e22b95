import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The sessions category: the default session type and which types the pickers offer, always quick
// start, keeping session audio, automatic suggestions, auto-pause after inactivity and meeting-end
// reminders.
Item {
    id: root
    objectName: "meetingSettingsScreen"
    signal scrolled(real offset)
    property bool scrollToMicrophone: false
    readonly property real pad: width >= 600 ? 24 : 16
    MeetingSettingsModel {
        id: meeting
        onVadConfirmationRequested: vadDialog.open()
    }

    function itemWith(list, id) {
        for (let i = 0; i < list.length; ++i)
            if (list[i].id === id) return list[i]
        return list.length > 0 ? list[0] : null
    }

    // Opened from the audio warning with a request to show the microphone choice: scroll it into view
    // once the cards have their sizes.
    function revealMicrophone() {
        const target = Math.min(microphoneCard.y + column.y, Math.max(0, flick.contentHeight - flick.height))
        flick.contentY = Math.max(0, target)
    }
    onScrollToMicrophoneChanged: if (scrollToMicrophone) Qt.callLater(revealMicrophone)
    Component.onCompleted: if (scrollToMicrophone) Qt.callLater(revealMicrophone)

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * root.pad
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: root.scrolled(contentY)
        ColumnLayout {
            id: column
            x: root.pad
            y: root.pad
            width: root.width - 2 * root.pad
            spacing: 24

            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.sessionType
                description: L10n.t.sessionTypeDescription
                CustomDropdown {
                    objectName: "defaultSessionTypeDropdown"
                    Layout.fillWidth: true
                    visible: meeting.sessionTypes.length > 0
                    items: meeting.sessionTypes
                    value: root.itemWith(meeting.sessionTypes, meeting.selectedTypeId)
                    itemLabel: function(item) { return item ? item.name : "" }
                    onActivated: function(item) { if (item) meeting.chooseSessionType(item.id) }
                }
                BusyIndicator { visible: meeting.sessionTypes.length === 0; running: visible }
                Button {
                    objectName: "pickerCustomizeSessionTypes"
                    flat: true
                    font.pixelSize: 13
                    text: L10n.t.pickerCustomizeList
                    onClicked: AppShell.pickerDialogs.showSessionTypes()
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: meeting.typeDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.alwaysQuickStartTitle
                description: L10n.t.alwaysQuickStartSubtitle
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    tileKey: "always-quick-start-toggle"
                    title: L10n.t.alwaysQuickStartToggle
                    value: meeting.alwaysQuickStart
                    onToggled: function(value) { meeting.setAlwaysQuickStart(value) }
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.saveSessionAudio
                description: L10n.t.saveSessionAudioDescription
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    tileKey: "audio-recording-toggle"
                    title: L10n.t.enableAudioRecording
                    subtitle: L10n.t.enableAudioRecordingSubtitle
                    value: meeting.audioRecording
                    onToggled: function(value) { meeting.setAudioRecording(value) }
                }
            }
            SettingsSectionCard {
                id: microphoneCard
                objectName: "microphoneSettingsSection"
                Layout.fillWidth: true
                title: L10n.t.microphoneSettings
                MicrophoneSelectionSection { Layout.fillWidth: true }
            }
            SettingsSectionCard {
                objectName: "automaticSuggestionsSection"
                Layout.fillWidth: true
                title: L10n.t.automaticFeedback
                description: L10n.t.automaticFeedbackSubtitle
                hasHelp: true
                helpTooltip: L10n.t.learnMoreAboutAutomaticSuggestions
                onHelpRequested: meeting.openSuggestionsHelp()
                SettingsInsetPanel {
                    Layout.fillWidth: true
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.feedbackSensitivity
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: 600
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.feedbackSensitivityDescription
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Repeater {
                            model: [{ value: 0, icon: "\uE07F", label: L10n.t.feedbackFrequencyOff,
                                      description: L10n.t.feedbackFrequencyOffDescription },
                                    { value: 5, icon: "\uE412", label: L10n.t.feedbackFrequencySelective,
                                      description: L10n.t.feedbackFrequencySelectiveDescription },
                                    { value: 4, icon: "\uE55A", label: L10n.t.feedbackFrequencyBalanced,
                                      description: L10n.t.feedbackFrequencyBalancedDescription },
                                    { value: 3, icon: "\uE1B4", label: L10n.t.feedbackFrequencyFrequent,
                                      description: L10n.t.feedbackFrequencyFrequentDescription }]
                            delegate: AbstractButton {
                                id: tile
                                required property var modelData
                                readonly property bool selected: meeting.feedbackFrequency === modelData.value
                                objectName: "feedbackFrequency_" + modelData.value
                                Layout.fillWidth: true
                                implicitHeight: 44
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData.label
                                Accessible.checked: selected
                                HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                                onClicked: meeting.setFeedbackFrequency(modelData.value)
                                background: Rectangle {
                                    radius: 8
                                    color: AppFrame.palette.roziCardColor
                                    border.width: tile.selected ? 2 : 1
                                    border.color: tile.selected ? ComponentTheme.accent : AppFrame.palette.roziCardBorderColor
                                }
                                contentItem: RowLayout {
                                    spacing: 12
                                    Item { Layout.preferredWidth: 2 }
                                    Text {
                                        text: tile.modelData.icon
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 18
                                        color: AppFrame.palette.roziIconColor
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: tile.modelData.label
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        font.weight: tile.selected ? 600 : 400
                                        color: ComponentTheme.text
                                    }
                                    Text {
                                        visible: tile.selected
                                        text: "\uE06C"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 18
                                        color: ComponentTheme.accent
                                    }
                                    Item { Layout.preferredWidth: 4 }
                                }
                            }
                        }
                        Text {
                            objectName: "feedbackFrequencyDescription"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            font.italic: true
                            color: ComponentTheme.textSecondary
                            text: {
                                switch (meeting.feedbackFrequency) {
                                case 0: return L10n.t.feedbackFrequencyOffDescription
                                case 5: return L10n.t.feedbackFrequencySelectiveDescription
                                case 4: return L10n.t.feedbackFrequencyBalancedDescription
                                case 3: return L10n.t.feedbackFrequencyFrequentDescription
                                default: return ""
                                }
                            }
                            visible: text.length > 0
                        }
                    }
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: meeting.feedbackFrequency > 0
                    tileKey: "suggestion-alerts-toggle"
                    title: L10n.t.sendSuggestionsAsNotifications
                    value: meeting.suggestionAlerts
                    onToggled: function(value) { meeting.setSuggestionAlerts(value) }
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.settingsAutoPauseOnInactivity
                description: L10n.m.get("settingsAutoPauseOnInactivityDescription", [meeting.autoPauseMinutes])
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    tileKey: "auto-pause-toggle"
                    title: L10n.t.enableAutoPause
                    value: meeting.autoPause
                    onToggled: function(value) { meeting.setAutoPause(value) }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: meeting.autoPause
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.settingsAutoPauseOnInactivityMinutes
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: ComponentTheme.text
                        }
                        Text {
                            text: L10n.m.get("settingsAutoPauseOnInactivityMinutesValue", [meeting.autoPauseMinutes])
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: 600
                            color: ComponentTheme.text
                        }
                    }
                    Slider {
                        objectName: "autoPauseMinutesSlider"
                        Layout.fillWidth: true
                        from: 1
                        to: 15
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: meeting.autoPauseMinutes
                        onMoved: meeting.setAutoPauseMinutes(value)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: L10n.m.get("settingsAutoPauseOnInactivityMinutesValue", [1])
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: L10n.m.get("settingsAutoPauseOnInactivityMinutesValue", [15])
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.meetingEndPromptsSettingHeading
                description: L10n.t.meetingEndPromptsSettingSubtitle
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    tileKey: "meeting-end-prompts-toggle"
                    title: L10n.t.meetingEndPromptsSettingTitle
                    value: meeting.meetingEndPrompts
                    onToggled: function(value) { meeting.setMeetingEndPrompts(value) }
                }
            }
        }
    }

    // Auto-pause with on-device transcription needs voice-activity detection.
    ResponsiveDialog {
        id: vadDialog
        objectName: "autoPauseRequiresVadDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        property bool answered: false
        onAboutToShow: answered = false
        onClosed: if (!answered) meeting.answerVad(false)
        RoziModal {
            headline: L10n.t.autoPauseRequiresVadTitle
            closeEnabled: false
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.autoPauseRequiresVadMessage
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "autoPauseVadNotNow"
                        flat: true
                        text: L10n.t.autoPauseRequiresVadNotNow
                        onClicked: { vadDialog.answered = true; vadDialog.close(); meeting.answerVad(false) }
                    }
                    RoziPrimaryButton {
                        objectName: "autoPauseVadEnable"
                        label: L10n.t.autoPauseRequiresVadEnable
                        onClicked: { vadDialog.answered = true; vadDialog.close(); meeting.answerVad(true) }
                    }
                }
            }
        }
    }
}
