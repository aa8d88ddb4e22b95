import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Where the language-model work runs: the mode drop-down, the chosen mode's explanation, the last
// error and, for local processing, the local model panel.
ColumnLayout {
    id: root
    objectName: "aiProcessingSettingsWidget"
    property var model: AiProcessingSettingsModel {}
    spacing: 12

    CustomDropdown {
        objectName: "ai-processing-dropdown"
        Layout.fillWidth: true
        labelText: L10n.t.aiProcessing
        value: root.model.mode.length > 0 ? root.model.mode : null
        items: root.model.options
        itemLabel: function(item) { return root.model.labelFor(item) }
        fieldEnabled: root.model.dropdownEnabled
        onActivated: (item) => root.model.choose(item)
    }

    Rectangle {
        objectName: "aiProcessingInfo"
        Layout.fillWidth: true
        visible: root.model.description.length > 0
        radius: 8
        color: ComponentTheme.dark ? "#14FFFFFF" : "#0A000000"
        implicitHeight: infoRow.implicitHeight + 20
        RowLayout {
            id: infoRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Text {
                Layout.alignment: Qt.AlignTop
                text: "\uE0F9"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            Text {
                Layout.fillWidth: true
                text: root.model.description
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
    }

    Text {
        objectName: "aiProcessingError"
        Layout.fillWidth: true
        visible: root.model.errorText.length > 0
        text: root.model.errorText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: ComponentTheme.errorRed
    }

    Loader {
        objectName: "localLlmPanelLoader"
        Layout.fillWidth: true
        active: root.model.showLocalPanel
        visible: active
        sourceComponent: LocalLlmSettingsWidget {}
    }

    // Consent to the private cloud compute disclosure; closing it otherwise answers no.
    ResponsiveDialog {
        id: pccConfirm
        objectName: "aiProcessingPccConfirm"
        onClosed: if (root.model.confirmPending) root.model.answerConfirm(false)
        RoziModal {
            headline: L10n.t.aiProcessingPcc
            size: RoziModalSize.small
            onDismissed: pccConfirm.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: L10n.t.aiProcessingPccDisclosure
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: 24
                    Layout.bottomMargin: 16
                    spacing: 8
                    Button {
                        objectName: "aiProcessingPccCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: { root.model.answerConfirm(false); pccConfirm.close() }
                    }
                    Button {
                        objectName: "aiProcessingPccEnable"
                        text: L10n.t.enable
                        onClicked: { root.model.answerConfirm(true); pccConfirm.close() }
                    }
                }
            }
        }
    }
    // After local processing was chosen while automatic suggestions run: an offer to turn them
    // off; closing it otherwise keeps them on.
    ResponsiveDialog {
        id: localAiHint
        objectName: "localAiFeedbackHint"
        onClosed: if (root.model.hintPending) root.model.answerLocalAiHint(false)
        RoziModal {
            headline: L10n.t.localAiFeedbackHintTitle
            size: RoziModalSize.small
            onDismissed: localAiHint.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    objectName: "localAiFeedbackHintBody"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: L10n.t.localAiFeedbackHintBody
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: 24
                    Layout.bottomMargin: 16
                    spacing: 8
                    Button {
                        objectName: "localAiFeedbackHintKeepOn"
                        flat: true
                        text: L10n.t.localAiFeedbackHintSecondary
                        onClicked: { root.model.answerLocalAiHint(false); localAiHint.close() }
                    }
                    Button {
                        objectName: "localAiFeedbackHintTurnOff"
                        text: L10n.t.localAiFeedbackHintPrimary
                        onClicked: { root.model.answerLocalAiHint(true); localAiHint.close() }
                    }
                }
            }
        }
    }
    Connections {
        target: root.model
        function onConfirmRequested() { pccConfirm.open() }
        function onLocalAiHintRequested() { localAiHint.open() }
    }
}
