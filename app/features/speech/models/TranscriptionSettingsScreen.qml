import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Speech & AI category: how meetings are transcribed (the speech model picker, the managed
// default's download) and, for Whisper, voice detection and transcript speed; then where the AI
// work runs.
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
    Component.onDestruction: if (root.model) root.model.dispose()

    // Brings the API key field of a cloud service chosen without a key to 0.35 of the view.
    function showApiKeyField(providerId) {
        Qt.callLater(function() {
            if (root.model.formProviderId !== providerId || !apiKeyField.visible) return
            const y = apiKeyField.mapToItem(root.contentItem, 0, 0).y
            const target = Math.max(0, Math.min(y - root.height * 0.35, root.contentHeight - root.height))
            scrollAnimation.to = target
            scrollAnimation.restart()
        })
    }
    NumberAnimation {
        id: scrollAnimation
        target: root
        property: "contentY"
        duration: 300
        easing.type: Easing.OutCubic
    }
    Connections {
        target: root.model
        function onCloudKeyNeeded(providerId) { root.showApiKeyField(providerId) }
    }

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
                    model: [{ local: true, title: L10n.m.get("speechPickerLocalSection", ["mac"]), subtitle: "Audio stays on your device · works offline" },
                            { local: false, title: "Cloud services", subtitle: "Audio is sent to the provider you pick · needs your own API key" }]
                    delegate: ColumnLayout {
                        id: section
                        required property var modelData
                        objectName: "speechOptionGroup-" + (modelData.local ? "local" : "cloud")
                        readonly property var entries: root.model.options.filter(o => o.local === modelData.local)
                        Layout.fillWidth: true
                        Layout.topMargin: modelData.local ? 0 : 14
                        visible: entries.length > 0
                        spacing: 8
                        Text { text: section.modelData.title; font.pixelSize: 14; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
                        Text {
                            Layout.fillWidth: true
                            text: section.modelData.subtitle
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                        // The cards stand in a list view of their own, as tall as its content: the
                        // layout holds only the view, so it never reads a card freed when the options
                        // change (every download tick, a choice) and the cards are made anew.
                        ListView {
                            Layout.fillWidth: true
                            implicitHeight: contentHeight
                            interactive: false
                            spacing: 8
                            model: section.entries
                            delegate: SpeechOptionCard {
                                required property var modelData
                                width: parent ? parent.width : 0
                                option: modelData
                                onChosen: (id) => root.model.chooseOption(id)
                                onCancelRequested: (id) => root.model.cancelOption(id)
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "providerChangeNotice"
            Layout.fillWidth: true
            visible: root.model.providerChangeNotice
            radius: 8
            color: ComponentTheme.dark ? "#1A2A3D" : "#EAF3FF"
            implicitHeight: noticeText.implicitHeight + 20
            Text {
                id: noticeText
                anchors.fill: parent
                anchors.margins: 10
                text: "This change will take effect in your next session"
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: ComponentTheme.text
            }
        }

        // The cloud service being set up or in use: its key, time limit and own settings.
        ColumnLayout {
            id: cloudSettings
            objectName: "cloudSettings"
            Layout.fillWidth: true
            visible: root.model.formIsCloud
            spacing: 16
            ByokDataControllerNotice {
                Layout.fillWidth: true
                providerName: root.model.formProviderName
            }
            SettingsSectionCard {
                objectName: "apiConfigurationCard"
                Layout.fillWidth: true
                title: "API Configuration"
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    spacing: 14
                    RowLayout {
                        objectName: "apiConfigurationSaveStatus"
                        Layout.alignment: Qt.AlignRight
                        visible: root.model.savingConfig || root.model.configSaved
                        spacing: 6
                        BusyIndicator {
                            visible: root.model.savingConfig
                            running: visible
                            implicitWidth: 16
                            implicitHeight: 16
                        }
                        Text {
                            visible: !root.model.savingConfig && root.model.configSaved
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 13
                            color: "#2E9E5B"
                        }
                        Text {
                            text: root.model.savingConfig ? "Saving..." : "Saved"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: root.model.savingConfig ? ComponentTheme.textSecondary : "#2E9E5B"
                        }
                    }
                    SpeechApiKeyField {
                        id: apiKeyField
                        Layout.fillWidth: true
                        keyText: root.model.apiKeyText
                        showKey: root.model.showApiKey
                        revealAllowed: root.model.apiKeyRevealAllowed
                        testing: root.model.testingConnection
                        onKeyEdited: (text) => root.model.setApiKeyText(text)
                        onShowKeyToggled: (show) => root.model.setShowApiKey(show)
                        onTestRequested: root.model.testConnection()
                        onGetKeyRequested: root.model.openProviderWebsite()
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "When using cloud transcription, sessions will automatically save and stop after this duration"
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    RowLayout {
                        spacing: 10
                        ColumnLayout {
                            spacing: 6
                            Text { text: "Cloud Transcription Time Limit"; font.pixelSize: 13; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                            TextField {
                                id: maxDurationField
                                objectName: "maxDurationInput"
                                implicitWidth: 120
                                text: root.model.maxDurationText
                                placeholderText: "120"
                                horizontalAlignment: TextInput.AlignHCenter
                                inputMethodHints: Qt.ImhDigitsOnly
                                validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                                font.pixelSize: 14
                                color: ComponentTheme.text
                                onTextEdited: root.model.setMaxDurationText(text)
                                onTextChanged: if (text === "1440" && activeFocus) cursorPosition = text.length
                                background: Rectangle {
                                    radius: 8
                                    color: ComponentTheme.inputBackground
                                    border.width: 1
                                    border.color: maxDurationField.activeFocus ? ComponentTheme.primary : ComponentTheme.cardBorder
                                }
                            }
                        }
                        Text {
                            Layout.alignment: Qt.AlignBottom
                            Layout.bottomMargin: 10
                            text: "minutes"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.text
                        }
                    }
                }
            }
            SettingsSectionCard {
                objectName: "providerSettingsCard"
                Layout.fillWidth: true
                visible: root.model.hasProviderSettings
                title: "Provider Settings"
                SpeechProviderConfigForm {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    model: root.model
                }
            }
        }

        // Local engines other than Whisper show their own settings here (none define any on this build).
        SpeechProviderConfigForm {
            objectName: "localProviderSettings"
            Layout.fillWidth: true
            visible: !root.model.formIsCloud && !root.model.whisperSelected && root.model.hasProviderSettings
            model: root.model
        }

        SettingsSectionCard {
            id: advanced
            objectName: "transcriptionAdvancedSettings"
            Layout.fillWidth: true
            visible: root.model.whisperSelected && !root.model.formIsCloud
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
                    Text { text: "Voice Activity Detection"; font.pixelSize: 15; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
                    Text {
                        Layout.fillWidth: true
                        text: "Automatically pause transcription when no speech is detected. Adjust sensitivity to control how aggressively silence is filtered."
                        textFormat: Text.PlainText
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
                        Text { Layout.fillWidth: true; text: "Sensitivity"; font.pixelSize: 13; color: ComponentTheme.text; textFormat: Text.PlainText }
                        Text {
                            objectName: "whisperVadLabel"
                            text: root.model.vadLabel
                            textFormat: Text.PlainText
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
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }

                    Text {
                        Layout.topMargin: 12
                        text: L10n.t.experimental
                        textFormat: Text.PlainText
                        font.capitalization: Font.AllUppercase
                        font.pixelSize: 11
                        font.weight: 600
                        color: ComponentTheme.accentText
                    }
                    Text { text: "Transcript Frequency"; font.pixelSize: 15; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
                    Text {
                        Layout.fillWidth: true
                        text: "Balance real-time updates with battery life. Choose how frequently your transcript updates: 'Faster' for near-instant updates (uses more power), or 'Normal'/'Slower' for optimized battery and processing."
                        textFormat: Text.PlainText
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
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
            }
        }

        // Where the language-model work runs, with the local model panel for local processing.
        SettingsSectionCard {
            objectName: "ai-processing-section"
            Layout.fillWidth: true
            title: L10n.t.aiProcessing
            hasHelp: true
            helpTooltip: L10n.t.learnMore
            onHelpRequested: aiProcessing.model.openHelp()
            AiProcessingSettingsWidget {
                id: aiProcessing
                Layout.fillWidth: true
                Layout.topMargin: 16
            }
            Text {
                objectName: "localAiUnsupportedNotice"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: !aiProcessing.model.onDeviceEmbeddingSupported
                text: L10n.t.localAiUnsupportedDevice
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }

        // The search model of this device: its size, presence, download and the live-search line.
        EmbeddingStatusModel { id: embeddingStatus }
        // The removal's confirmation: only "Remove" removes the model; closing it any other way
        // keeps it.
        ResponsiveDialog {
            id: removeConfirm
            objectName: "attachment-semantic-remove-dialog"
            parent: Overlay.overlay
            property bool confirmed: false
            onOpened: confirmed = false
            onClosed: embeddingStatus.finishRemove(confirmed)
            RoziModal {
                headline: L10n.t.attachmentSemanticRemoveTitle
                onDismissed: removeConfirm.close()
                ColumnLayout {
                    x: 24
                    width: parent.width - 48
                    spacing: 16
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: L10n.m.get("attachmentSemanticRemoveBody", [embeddingStatus.sizeMb])
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: ComponentTheme.textSecondary
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 16
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "attachment-semantic-remove-cancel"
                            flat: true
                            text: L10n.t.cancel
                            onClicked: removeConfirm.close()
                        }
                        Button {
                            id: removeConfirmButton
                            objectName: "attachment-semantic-remove-confirm"
                            text: L10n.t.attachmentSemanticRemove
                            palette.buttonText: "white"
                            background: Rectangle {
                                radius: 8
                                color: ComponentTheme.errorFill
                                opacity: removeConfirmButton.down ? 0.85 : 1
                            }
                            onClicked: {
                                removeConfirm.confirmed = true
                                removeConfirm.close()
                            }
                        }
                    }
                }
            }
        }
        SettingsSectionCard {
            objectName: "search-by-meaning-section"
            Layout.fillWidth: true
            visible: aiProcessing.model.onDeviceEmbeddingSupported && embeddingStatus.available
            title: L10n.t.attachmentSemanticTitle
            ColumnLayout {
                objectName: "attachment-semantic-status"
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.attachmentSemanticDeviceDescription
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "attachment-semantic-model"
                    text: L10n.t.attachmentSemanticModelName
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "attachment-semantic-presence"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: embeddingStatus.showProgress
                              ? embeddingStatus.sizeMb + " MB"
                              : embeddingStatus.sizeMb + " MB • " + (embeddingStatus.modelPresent ? L10n.t.attachmentSemanticOnDevice
                                                                                                    : L10n.t.attachmentSemanticNotDownloaded)
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Button {
                        objectName: "attachment-semantic-remove"
                        visible: !embeddingStatus.showProgress && embeddingStatus.canRemove
                        enabled: !embeddingStatus.removing && !embeddingStatus.acquiring
                        flat: true
                        text: L10n.t.remove
                        Accessible.name: L10n.t.attachmentSemanticRemoveAccessibilityLabel
                        onClicked: if (embeddingStatus.beginRemove()) removeConfirm.open()
                    }
                }
                Text {
                    objectName: "attachment-semantic-status-text"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    visible: !embeddingStatus.showProgress && text.length > 0
                    text: embeddingStatus.status === "failed" ? embeddingStatus.failureText
                        : embeddingStatus.status === "unavailable" ? L10n.t.attachmentSemanticUnavailable
                        : embeddingStatus.status === "paused" ? L10n.t.attachmentSemanticPaused
                        : embeddingStatus.status === "waiting" ? L10n.t.attachmentSemanticWaitingWifi
                        : embeddingStatus.status === "downloading" ? L10n.t.attachmentSemanticDownloading
                        : ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
                Text {
                    objectName: "attachment-live-qualification"
                    Layout.fillWidth: true
                    visible: embeddingStatus.liveLine
                    text: L10n.t.attachmentSemanticLiveYes
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: embeddingStatus.showProgress
                    spacing: 4
                    Text {
                        text: L10n.m.get("attachmentSemanticDownloadingSize", [embeddingStatus.sizeMb])
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.text
                    }
                    ProgressBar {
                        Layout.fillWidth: true
                        indeterminate: embeddingStatus.progress <= 0
                        value: embeddingStatus.progress
                        Accessible.name: L10n.t.attachmentSemanticDownloading
                    }
                }
                RoziPrimaryButton {
                    objectName: "attachment-semantic-download"
                    visible: !embeddingStatus.showProgress && embeddingStatus.offerDownload
                    label: embeddingStatus.failed ? L10n.m.get("attachmentSemanticRetryDownload", [embeddingStatus.sizeMb])
                                                  : L10n.m.get("attachmentSemanticDownload", [embeddingStatus.sizeMb])
                    onClicked: embeddingStatus.download()
                }
                RoziPrimaryButton {
                    objectName: "attachment-semantic-cancel"
                    visible: embeddingStatus.downloading
                    label: L10n.t.cancel
                    onClicked: embeddingStatus.cancel()
                }
                RoziPrimaryButton {
                    objectName: "attachment-semantic-retry"
                    visible: !embeddingStatus.showProgress && embeddingStatus.paused && embeddingStatus.status !== "unavailable"
                    hasAction: !embeddingStatus.acquiring
                    label: L10n.t.attachmentRetry
                    onClicked: embeddingStatus.retry()
                }
            }
        }
    }
}
