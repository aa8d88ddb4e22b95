import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Speech & AI category: how meetings are transcribed (the speech model picker, the managed
// default's download) and, for Whisper, voice detection and transcript speed.
Flickable {
    id: root
    objectName: "transcriptionSettingsScreen"
    signal scrolled(real offset)
    property var model: TranscriptionSettingsModel {}
    readonly property real pad: width >= 600 ? 24 : 16
    property bool advancedOpen: false
    contentHeight: column.implicitHeight + 2 * pad
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    onContentYChanged: scrolled(contentY)

    ColumnLayout {
        id: column
        x: root.pad
        y: root.pad
        width: root.width - 2 * root.pad
        spacing: 24

        DesktopSpeechDefaultCard {
            Layout.fillWidth: true
            visible: root.model.defaultCardVisible
            statusText: root.model.defaultCardText
            progress: root.model.defaultCardProgress
            cancellable: root.model.defaultCardText !== "Finishing up"
            onCancelRequested: root.model.cancelDefaultDownload()
        }

        SettingsSectionCard {
            Layout.fillWidth: true
            title: "Speech Recognition"
            description: "Choose how your meetings are transcribed."
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Repeater {
                    model: [{ local: true, title: "On this Mac", subtitle: "Audio stays on your device · works offline" },
                            { local: false, title: "Cloud services", subtitle: "Audio is sent to the provider you pick · needs your own API key" }]
                    delegate: ColumnLayout {
                        id: section
                        required property var modelData
                        readonly property var entries: root.model.options.filter(o => o.local === modelData.local)
                        Layout.fillWidth: true
                        Layout.topMargin: modelData.local ? 0 : 14
                        visible: entries.length > 0
                        spacing: 8
                        Text { text: section.modelData.title; font.pixelSize: 14; font.weight: 600; color: ComponentTheme.text }
                        Text {
                            Layout.fillWidth: true
                            text: section.modelData.subtitle
                            wrapMode: Text.WordWrap
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                        Repeater {
                            model: section.entries
                            delegate: SpeechOptionCard {
                                required property var modelData
                                Layout.fillWidth: true
                                option: modelData
                                onChosen: (id) => root.model.chooseOption(id)
                            }
                        }
                    }
                }
            }
        }

        SettingsSectionCard {
            id: advanced
            objectName: "transcriptionAdvancedSettings"
            Layout.fillWidth: true
            visible: root.model.whisperSelected
            title: "Advanced"
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 16
                Button {
                    objectName: "transcriptionAdvancedToggle"
                    flat: true
                    text: root.advancedOpen ? "Hide" : "Show"
                    onClicked: root.advancedOpen = !root.advancedOpen
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: root.advancedOpen
                    spacing: 12
                    Text { text: "Voice Activity Detection"; font.pixelSize: 15; font.weight: 600; color: ComponentTheme.text }
                    Text {
                        Layout.fillWidth: true
                        text: "Automatically pause transcription when no speech is detected. Adjust sensitivity to control how aggressively silence is filtered."
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                    SettingsSwitchPanel {
                        Layout.fillWidth: true
                        tileKey: "whisperVadSwitch"
                        title: "Enable voice activity detection"
                        subtitle: "Reduces silent segments in the transcript"
                        value: root.model.vadEnabled
                        onToggled: (v) => root.model.setVadEnabled(v)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: root.model.vadEnabled
                        Text { Layout.fillWidth: true; text: "Sensitivity"; font.pixelSize: 13; color: ComponentTheme.text }
                        Text {
                            objectName: "whisperVadLabel"
                            text: root.model.vadLabel
                            font.pixelSize: 13
                            font.weight: 600
                            color: ComponentTheme.text
                        }
                    }
                    Slider {
                        objectName: "whisperVadSlider"
                        Layout.fillWidth: true
                        visible: root.model.vadEnabled
                        from: 0.4; to: 0.8; stepSize: 0.1
                        snapMode: Slider.SnapAlways
                        value: root.model.vadThreshold
                        onMoved: root.model.setVadThreshold(value, false)
                        onPressedChanged: if (!pressed) root.model.setVadThreshold(value, true)
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: root.model.vadEnabled
                        text: root.model.vadDescription
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }

                    Text {
                        Layout.topMargin: 12
                        text: "EXPERIMENTAL"
                        font.pixelSize: 11
                        font.weight: 600
                        color: ComponentTheme.accent
                    }
                    Text { text: "Transcript Frequency"; font.pixelSize: 15; font.weight: 600; color: ComponentTheme.text }
                    Text {
                        Layout.fillWidth: true
                        text: "Balance real-time updates with battery life. Choose how frequently your transcript updates: 'Faster' for near-instant updates (uses more power), or 'Normal'/'Slower' for optimized battery and processing."
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                    RoziSegmentedControl {
                        objectName: "transcriptSpeedControl"
                        Layout.fillWidth: true
                        segments: [{ value: 0, label: "Slower" }, { value: 1, label: "Normal" }, { value: 2, label: "Faster" }]
                        selected: root.model.transcriptSpeed
                        onActivated: (value) => root.model.setTranscriptSpeed(value)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.model.transcriptSpeedDescription
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
            }
        }
    }
}
