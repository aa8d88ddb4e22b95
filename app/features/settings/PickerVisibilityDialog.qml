import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Which entries a picker shows: a checklist with search, "Check all" / "Uncheck all", a locked
// default row, and Cancel / Save. A centred dialog from 600 wide, else a bottom sheet. Opens when
// the shell's picker dialogs hand it a checklist.
ResponsiveDialog {
    id: root
    objectName: "pickerVisibilityDialog"
    adaptive: (parent ? parent.width : 800) < 600
    property var checklist: null
    property var source: AppShell.pickerDialogs

    // Shows `checklist` (the shell's dialogs hand it over).
    function show(checklist) {
        root.checklist = checklist
        search.text = ""
        root.open()
    }
    Connections {
        target: root.source
        function onChecklistReady(checklist) { root.show(checklist) }
    }
    Connections {
        target: root.checklist
        function onFinished() { root.close() }
    }
    onClosed: {
        if (checklist) checklist.cancel()
        checklist = null
    }

    RoziModal {
        headline: root.checklist ? root.checklist.title : ""
        size: RoziModalSize.medium
        onDismissed: root.close()

        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 8
            RoziTextField {
                id: search
                objectName: "pickerVisibilitySearch"
                Layout.fillWidth: true
                visible: root.checklist !== null && root.checklist.searchable
                hintText: L10n.t.search
                iconText: "\uE151"
                onEdited: function(text) { if (root.checklist) root.checklist.query = text }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "pickerVisibilityCheckAll"
                    flat: true
                    text: L10n.t.pickerCheckAll
                    onClicked: root.checklist.checkAll()
                }
                Button {
                    objectName: "pickerVisibilityUncheckAll"
                    flat: true
                    text: L10n.t.pickerUncheckAll
                    onClicked: root.checklist.uncheckAll()
                }
            }
            ListView {
                id: list
                objectName: "pickerVisibilityRows"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 360)
                clip: true
                model: root.checklist ? root.checklist.rows : []
                delegate: AbstractButton {
                    id: row
                    required property var modelData
                    objectName: "picker-visibility-row-" + modelData.id
                    width: ListView.view.width
                    implicitHeight: Math.max(44, rowLayout.implicitHeight)
                    enabled: !modelData.isDefault
                    HoverHandler { cursorShape: RoziStyle.clickCursor(row.enabled) }
                    onClicked: root.checklist.toggle(modelData.id)
                    contentItem: RowLayout {
                        id: rowLayout
                        spacing: 10
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.label
                            textFormat: Text.PlainText  // type names may be translations from the shared cache
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            color: ComponentTheme.text
                        }
                        Rectangle {
                            visible: row.modelData.isDefault
                            radius: 8
                            implicitWidth: badge.implicitWidth + 12
                            implicitHeight: badge.implicitHeight + 4
                            color: Qt.rgba(0.96, 0.52, 0.2, 0.15)
                            Row {
                                id: badge
                                anchors.centerIn: parent
                                spacing: 3
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\uE176"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 10
                                    color: "#F58534"
                                    Accessible.ignored: true
                                }
                                Text {
                                    text: L10n.t.pickerDefault
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: ComponentTheme.accentText
                                }
                            }
                        }
                        Text {
                            objectName: "picker-visibility-locked-check"
                            visible: row.modelData.isDefault
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 18
                            color: ComponentTheme.textSecondary
                            Accessible.role: Accessible.CheckBox
                            Accessible.checked: true
                            Accessible.checkable: false
                        }
                        RoziCheckbox {
                            visible: !row.modelData.isDefault
                            value: row.modelData.checked
                            onToggled: root.checklist.toggle(row.modelData.id)
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "pickerVisibilityCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                RoziPrimaryButton {
                    objectName: "pickerVisibilitySave"
                    label: L10n.t.save
                    hasAction: root.checklist !== null && root.checklist.canSave
                    onClicked: root.checklist.save()
                }
            }
            Item { Layout.preferredHeight: 8 }
        }
    }
}
