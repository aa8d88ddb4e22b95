import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The personalization category: saved session contexts, custom session types, custom quick prompts
// and the custom vocabulary, each in its own card. The page writes nothing itself; the vocabulary
// card acts through its model, the other cards host their own editors.
Item {
    id: root
    objectName: "personalizationSettingsScreen"
    signal scrolled(real offset)
    readonly property real pad: width >= 600 ? 24 : 16
    PersonalizationSettingsModel {
        id: vocabulary
        // The field keeps the focus, so that the next term can be typed at once.
        onTermAdded: termField.text = ""
    }

    Flickable {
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
                objectName: "sessionContextsSection"
                Layout.fillWidth: true
                title: L10n.t.sessionContexts
                description: L10n.t.sessionContextDescription
                hasHelp: true
                helpTooltip: L10n.t.learnMoreAboutSessionContexts
                onHelpRequested: vocabulary.openHelp("contexts")
                CompanyContextsSection {
                    Layout.fillWidth: true
                }
                SessionContextList {
                    Layout.fillWidth: true
                }
            }
            SettingsSectionCard {
                objectName: "customSessionTypesSection"
                Layout.fillWidth: true
                title: L10n.t.customSessionTypesTitle
                description: L10n.t.customSessionTypesSettingsDescription
                CustomSessionTypeList {
                    Layout.fillWidth: true
                }
            }
            SettingsSectionCard {
                objectName: "customPromptsSection"
                Layout.fillWidth: true
                title: L10n.t.customPromptsTitle
                description: L10n.t.customPromptsDescription
                hasHelp: true
                helpTooltip: L10n.t.learnMoreAboutCustomPrompts
                onHelpRequested: vocabulary.openHelp("prompts")
                CustomPromptsSection {
                    Layout.fillWidth: true
                }
            }
            SettingsSectionCard {
                objectName: "customVocabularySection"
                Layout.fillWidth: true
                title: vocabulary.isLoading ? "" : L10n.t.customVocabulary
                description: vocabulary.isLoading ? "" : L10n.t.customVocabularyDescription
                hasHelp: !vocabulary.isLoading
                helpTooltip: L10n.t.learnMoreAboutCustomVocabulary
                onHelpRequested: vocabulary.openHelp("vocabulary")

                Item {
                    Layout.fillWidth: true
                    implicitHeight: loadingIndicator.implicitHeight
                    visible: vocabulary.isLoading
                    BusyIndicator {
                        id: loadingIndicator
                        objectName: "vocabularyLoading"
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: vocabulary.isLoading
                    }
                }
                SettingsSwitchPanel {
                    objectName: "vocabularySwitch"
                    Layout.fillWidth: true
                    visible: !vocabulary.isLoading
                    tileKey: "custom-vocabulary-toggle"
                    title: L10n.t.enableCustomVocabulary
                    value: vocabulary.isVocabularyEnabled
                    onToggled: function(value) { vocabulary.setVocabularyEnabled(value) }
                }
                ColumnLayout {
                    id: termsPanel
                    objectName: "vocabularyTermsPanel"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: !vocabulary.isLoading && vocabulary.isVocabularyEnabled
                    spacing: 12
                    property bool expanded: false

                    ItemDelegate {
                        objectName: "manageVocabularyHeader"
                        Layout.fillWidth: true
                        onClicked: termsPanel.expanded = !termsPanel.expanded
                        contentItem: RowLayout {
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: L10n.t.manageVocabularyTerms
                                textFormat: Text.PlainText
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                wrapMode: Text.Wrap
                                font.pixelSize: 14
                                font.weight: 600
                                color: ComponentTheme.text
                            }
                            Rectangle {
                                radius: 4
                                color: ComponentTheme.dark ? "#424242" : "#EEEEEE"
                                implicitWidth: badge.implicitWidth + 12
                                implicitHeight: badge.implicitHeight + 4
                                Text {
                                    id: badge
                                    objectName: "vocabularyCountBadge"
                                    anchors.centerIn: parent
                                    text: vocabulary.totalTerms + "/" + vocabulary.maxTerms
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: ComponentTheme.onSurfaceVariant
                                }
                            }
                            Text {
                                text: termsPanel.expanded ? "\uE070" : "\uE06D"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 14
                                color: ComponentTheme.textSecondary
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: termsPanel.expanded
                        spacing: 12
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            RoziTextField {
                                id: termField
                                objectName: "vocabularyTermField"
                                Layout.fillWidth: true
                                hintText: L10n.t.enterVocabularyTerm
                                errorText: vocabulary.errorMessage
                            }
                            Button {
                                objectName: "vocabularyAddButton"
                                text: L10n.t.add
                                onClicked: vocabulary.addTerm(termField.text)
                            }
                        }
                        Connections {
                            target: termField.inputItem
                            function onAccepted() { vocabulary.addTerm(termField.text) }
                        }
                        Text {
                            objectName: "vocabularyError"
                            Layout.fillWidth: true
                            visible: vocabulary.errorMessage.length > 0
                            text: vocabulary.errorMessage
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: ComponentTheme.errorRed
                        }
                        ListView {
                            objectName: "vocabularyTermList"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(contentHeight, 200)
                            visible: vocabulary.sortedTerms.length > 0
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            model: vocabulary.sortedTerms
                            delegate: RowLayout {
                                required property string modelData
                                width: ListView.view.width
                                height: 32
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 14
                                    color: ComponentTheme.text
                                }
                                MiniIconButton {
                                    objectName: "removeTerm-" + modelData
                                    iconText: "\uE18E"
                                    tooltip: L10n.t.delete
                                    onClicked: vocabulary.removeTerm(modelData)
                                }
                            }
                        }
                        Text {
                            objectName: "noVocabularyTerms"
                            visible: vocabulary.sortedTerms.length === 0
                            text: L10n.t.noVocabularyTerms
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Button {
                                objectName: "vocabularyImportButton"
                                Layout.fillWidth: true
                                flat: true
                                text: L10n.t.importTerms
                                onClicked: { importField.text = ""; importDialog.open() }
                            }
                            Button {
                                objectName: "vocabularyExportButton"
                                Layout.fillWidth: true
                                flat: true
                                text: L10n.t.exportTerms
                                onClicked: vocabulary.exportTerms()
                            }
                            Button {
                                objectName: "vocabularyClearButton"
                                Layout.fillWidth: true
                                flat: true
                                text: L10n.t.clearAll
                                palette.buttonText: ComponentTheme.errorRed
                                onClicked: clearDialog.open()
                            }
                        }
                    }
                }
            }
        }
    }

    ResponsiveDialog {
        id: importDialog
        objectName: "importVocabularyDialog"
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.importVocabularyTerms
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.importVocabularyDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RoziTextField {
                    id: importField
                    objectName: "importVocabularyField"
                    Layout.fillWidth: true
                    maxLines: 5
                    hintText: L10n.t.pasteTermsHere
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "importVocabularyCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: importDialog.close()
                    }
                    RoziPrimaryButton {
                        objectName: "importVocabularyConfirm"
                        label: L10n.t.import
                        onClicked: { importDialog.close(); vocabulary.importTerms(importField.text) }
                    }
                }
            }
        }
    }

    ResponsiveDialog {
        id: clearDialog
        objectName: "clearVocabularyDialog"
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.clearAllTerms
            bodyPadding: 24
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.clearAllTermsConfirmation
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "clearVocabularyCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: clearDialog.close()
                    }
                    Button {
                        objectName: "clearVocabularyConfirm"
                        text: L10n.t.clearAll
                        palette.button: ComponentTheme.errorFill
                        palette.buttonText: "white"
                        onClicked: { clearDialog.close(); vocabulary.clearAllTerms() }
                    }
                }
            }
        }
    }
}
