import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The local AI panel under the AI processing choice: whether this machine can run local AI, the
// model in use, the other models that fit with their scores, and downloading, selecting, deleting
// and managing models.
ColumnLayout {
    id: root
    objectName: "localLlmSettingsWidget"
    property var model: LocalLlmSettingsModel {}
    spacing: 14

    RowLayout {
        objectName: "localAiChecking"
        visible: root.model.checking
        spacing: 8
        BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
        Text { text: "Checking compatibility..."; font.pixelSize: 13; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !root.model.checking
        spacing: 14

        RowLayout {
            spacing: 8
            Text {
                text: L10n.t.localAiProcessing
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: 600
                color: ComponentTheme.text
            }
            Rectangle {
                radius: 8
                color: ComponentTheme.dark ? "#3A2A1E" : "#FFF5EE"
                implicitWidth: betaText.implicitWidth + 12
                implicitHeight: betaText.implicitHeight + 4
                Text {
                    id: betaText
                    anchors.centerIn: parent
                    text: "Beta"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: 600
                    color: ComponentTheme.dark ? "#F4C6A8" : "#A8490D"
                }
            }
        }

        Rectangle {
            objectName: "localAiBlockedBanner"
            Layout.fillWidth: true
            visible: root.model.blocked
            radius: 8
            color: ComponentTheme.dark ? "#3D1F1F" : "#FDECEC"
            implicitHeight: blockedRow.implicitHeight + 20
            RowLayout {
                id: blockedRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                Text { text: "\uE077"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.errorRed; textFormat: Text.PlainText }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.localAiRequiresGpu
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
            }
        }

        Rectangle {
            objectName: "localAiModelNeededBanner"
            Layout.fillWidth: true
            visible: root.model.modelNeeded
            radius: 8
            color: ComponentTheme.dark ? "#3D3018" : "#FFF4DB"
            implicitHeight: neededRow.implicitHeight + 20
            RowLayout {
                id: neededRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                Text { text: "\uE0F9"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.dark ? "#F2C46B" : "#7A4B00"; textFormat: Text.PlainText }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.localAiModelNeeded
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
            }
        }

        // The model section.
        ColumnLayout {
            Layout.fillWidth: true
            visible: root.model.enabled
            spacing: 14

            ModelPickerSection {
                objectName: "localAiInUseSection"
                Layout.fillWidth: true
                title: L10n.t.modelPickerInUse
                trailing: Button {
                    objectName: "localAiManageButton"
                    flat: true
                    text: L10n.t.localAiManage
                    onClicked: manageDialog.open()
                }
                ModelPickerCard {
                    objectName: "localAiInUseCard"
                    Layout.fillWidth: true
                    visible: ["catalog", "custom", "downloading"].indexOf(root.model.inUseKind) >= 0
                    card: visible ? root.model.inUseCard : ({})
                    downloadStatus: root.model.downloadStatus
                    onActionClicked: (action) => root.act(card, action)
                    onRemoveClicked: root.confirmDelete(card.key)
                }
                RowLayout {
                    objectName: "localAiReadyLine"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    visible: root.model.inUseKind === "ready"
                    spacing: 6
                    Text { text: "\uE06C"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 14; color: ComponentTheme.dark ? "#7BD88F" : "#1B5E28"; textFormat: Text.PlainText }
                    Text { Layout.fillWidth: true; text: root.model.readyText; font.pixelSize: 13; color: ComponentTheme.text; textFormat: Text.PlainText }
                }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 8
                    visible: root.model.inUseKind === "spinner"
                    running: visible
                    implicitWidth: 22
                    implicitHeight: 22
                }
            }

            ModelPickerSection {
                objectName: "localAiOtherSection"
                Layout.fillWidth: true
                visible: root.model.otherCards.length > 0
                title: root.model.otherOptionsTitle
                // The cards stand in a list view of their own, as tall as its content: each model
                // change replaces them, and the section's layouts never read a freed card.
                ListView {
                    objectName: "localAiOtherCards"
                    Layout.fillWidth: true
                    implicitHeight: contentHeight
                    interactive: false
                    model: root.model.otherCards
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        objectName: "localAiOtherCard-" + modelData.key
                        width: parent ? parent.width : 0
                        spacing: 0
                        Rectangle { Layout.fillWidth: true; visible: index > 0; height: 1; color: ComponentTheme.divider }
                        ModelPickerCard {
                            Layout.fillWidth: true
                            card: modelData
                            downloadStatus: root.model.downloadStatus
                            onTapped: root.model.selectModel(card.key)
                            onActionClicked: (action) => root.act(card, action)
                            onRemoveClicked: root.confirmDelete(card.key)
                        }
                    }
                }
            }

            Text {
                objectName: "localAiStatusMessage"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.model.statusText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
        }
    }

    function act(card, action) {
        if (action === "download") root.model.download(card.key)
        else if (action === "cancel") root.model.cancelDownload()
    }
    function confirmDelete(name) {
        confirm.show(root.model.deleteConfirmTitle(name), root.model.deleteConfirmBody(name), L10n.t["delete"],
                     function() { root.model.deleteModel(name) })
    }

    LocalAiConfirmDialog { id: confirm }

    ResponsiveDialog {
        id: manageDialog
        objectName: "localAiManageDialog"
        // Centred on the window, not on the panel, which may lie anywhere in a scrolled page.
        parent: Overlay.overlay
        RoziModal {
            headline: L10n.t.localAiManageTitle
            size: RoziModalSize.medium
            onDismissed: manageDialog.close()
            LocalAiManageView {
                width: parent.width
                // Scrolls within the dialog's share of the window, below the headline row.
                height: Math.min(implicitHeight, manageDialog.windowHeight * 0.85 - 68)
                model: root.model
                onDeleteRequested: (name) => root.confirmDelete(name)
            }
        }
    }
}
