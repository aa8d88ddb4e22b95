import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Chooses teammates: a search over the candidates, one checkable row each, at most `limit` chosen,
// and, when the host offers one, an "everyone" row standing instead of a choice. `openWith` starts
// it; `picked` answers the chosen uids in the order they were chosen (one empty text for
// everyone); Cancel and every other way out answer nothing. Thin over
// SharedTopicCandidatePickerModel.
ResponsiveDialog {
    id: root
    objectName: "sharedTopicCandidatePicker"
    property SharedTopicCandidatePickerModel model: SharedTopicCandidatePickerModel {}
    // The everyone row's title and subtitle (none: no such row) and the confirm button's label.
    property var everyoneRow: null
    property string confirmLabel: ""
    signal picked(var uids)
    parent: Overlay.overlay
    z: 20
    adaptive: true
    sheetBelowWidth: 600  // a dialog from 600 wide, a bottom sheet below

    function openWith(candidates, limit, selected, everyoneRow, confirmLabel) {
        root.everyoneRow = everyoneRow || null
        root.confirmLabel = confirmLabel || ""
        root.model.start(candidates, limit, selected, !!root.everyoneRow)
        search.text = ""
        root.open()
    }

    RoziModal {
        headline: L10n.t.sharedTopicAddPeople
        size: RoziModalSize.medium
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 8
            RoziTextField {
                id: search
                objectName: "shared-topic-candidates-search"
                Layout.fillWidth: true
                hintText: L10n.t.search
                iconText: "\uE151"
                onEdited: function(text) { root.model.query = text }
            }
            Item {
                objectName: "teammate-share-candidate-everyone"
                visible: root.model.everyoneOffered
                Layout.fillWidth: true
                implicitHeight: Math.max(48, everyoneText.implicitHeight + 12)
                RowLayout {
                    anchors.fill: parent
                    spacing: 12
                    RoziCheckbox {
                        value: root.model.everyone
                        onToggled: root.model.toggleEveryone()
                    }
                    Text {
                        text: "\uE1A4"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.textSecondary
                    }
                    ColumnLayout {
                        id: everyoneText
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            Layout.fillWidth: true
                            text: root.everyoneRow ? root.everyoneRow.title : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.everyoneRow ? root.everyoneRow.subtitle : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
                TapHandler { onTapped: root.model.toggleEveryone() }
            }
            Text {
                objectName: "shared-topic-candidates-empty"
                visible: root.model.rows.length === 0
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.model.hasCandidates ? L10n.t.sharedTopicNoMatches : L10n.t.sharedTopicNoCandidates
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
            }
            ListView {
                id: list
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, Math.max(144, root.windowHeight * 0.6 - 180))
                clip: true
                model: root.model.rows
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: row
                    required property var modelData
                    objectName: "shared-topic-candidate-" + modelData.uid
                    width: list.width
                    height: Math.max(48, rowLabel.implicitHeight + 12)
                    enabled: !root.model.everyone
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        RoziCheckbox {
                            value: row.modelData.chosen
                            onToggled: root.model.toggle(row.modelData.uid)
                        }
                        Text {
                            id: rowLabel
                            Layout.fillWidth: true
                            text: row.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: ComponentTheme.text
                        }
                    }
                    TapHandler { onTapped: root.model.toggle(row.modelData.uid) }
                }
            }
            Text {
                objectName: "shared-topic-candidates-limit"
                visible: root.model.limitReached
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.sharedTopicPeopleLimitReached
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 16
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "shared-topic-candidates-cancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    objectName: "shared-topic-candidates-save"
                    enabled: root.model.canConfirm
                    text: root.confirmLabel.length > 0 ? root.confirmLabel : L10n.t.save
                    onClicked: {
                        const uids = root.model.result()
                        root.close()
                        root.picked(uids)
                    }
                }
            }
        }
    }
}
