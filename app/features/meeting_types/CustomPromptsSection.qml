import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The editor of the user's custom quick prompts: the reorderable list (drag by the handle) and the
// add area. Everything goes through CustomPromptListModel; the rows keep their editor across reorders.
ColumnLayout {
    id: root
    objectName: "customPromptsEditor"
    spacing: 12
    property alias model: prompts
    readonly property real rowSpacing: 8

    CustomPromptListModel {
        id: prompts
        onPromptAdded: newPromptField.text = ""
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: busy.implicitHeight
        visible: prompts.isLoading
        BusyIndicator {
            id: busy
            objectName: "customPromptsLoading"
            anchors.horizontalCenter: parent.horizontalCenter
            running: prompts.isLoading
        }
    }

    ListView {
        id: list
        objectName: "customPromptList"
        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        visible: !prompts.isLoading && count > 0
        interactive: false
        spacing: root.rowSpacing
        model: prompts
        // The slot (0 … count) a row dragged from `from` lands in, by the vertical centre `y` of the
        // dragged card in list coordinates: one past every other row whose centre lies above it.
        function dropSlot(from, y) {
            let above = 0
            for (let i = 0; i < count; ++i) {
                if (i === from) continue
                const item = itemAtIndex(i)
                if (item && item.y + item.height / 2 < y) ++above
            }
            return above >= from ? above + 1 : above
        }
        moveDisplaced: Transition { NumberAnimation { properties: "y"; duration: 150 } }
        delegate: Item {
            id: row
            required property int index
            required property string promptId
            required property string promptText
            objectName: "customPromptRow-" + index
            width: ListView.view.width
            height: card.height
            z: dragArea.drag.active ? 2 : 1

            Rectangle {
                id: card
                width: row.width
                height: rowLayout.implicitHeight + 16
                radius: 10
                color: ComponentTheme.card
                border.color: ComponentTheme.cardBorder
                border.width: 1
                Drag.active: dragArea.drag.active
                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    Text {
                        objectName: "customPromptDragHandle"
                        Layout.alignment: Qt.AlignVCenter
                        text: "\uE0EB"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.icon
                        MouseArea {
                            id: dragArea
                            objectName: "customPromptDragArea"
                            anchors.fill: parent
                            anchors.margins: -6
                            cursorShape: Qt.OpenHandCursor
                            drag.target: card
                            drag.axis: Drag.YAxis
                            onReleased: {
                                if (!drag.active && card.y === 0) return
                                const centre = row.y + card.y + card.height / 2
                                const slot = list.dropSlot(row.index, centre)
                                card.y = 0
                                if (slot !== row.index && slot !== row.index + 1) prompts.dropRow(row.index, slot)
                            }
                        }
                    }
                    PromptItem {
                        Layout.fillWidth: true
                        promptId: row.promptId
                        promptText: row.promptText
                        listModel: prompts
                    }
                }
            }
        }
    }

    // The add area.
    Button {
        id: addButton
        objectName: "addCustomPromptButton"
        Layout.fillWidth: true
        visible: !prompts.adding
        flat: true
        text: L10n.t.addCustomPrompt
        background: Rectangle {
            radius: 8
            color: addButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.color: ComponentTheme.secondaryBorder
            border.width: 1
        }
        contentItem: Row {
            spacing: 8
            Item { width: (addButton.availableWidth - addIcon.width - addLabel.width - 8) / 2; height: 1 }
            Text {
                id: addIcon
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE13D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.secondaryForeground
            }
            Text {
                id: addLabel
                anchors.verticalCenter: parent.verticalCenter
                text: addButton.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.secondaryForeground
            }
        }
        onClicked: prompts.startAdding()
    }
    ColumnLayout {
        objectName: "addCustomPromptArea"
        Layout.fillWidth: true
        visible: prompts.adding
        spacing: 8
        PromptTextArea {
            id: newPromptField
            objectName: "newCustomPromptField"
            Layout.fillWidth: true
            hintText: L10n.t.enterCustomPrompt
            errorText: prompts.errorText
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelCustomPrompt"
                flat: true
                text: L10n.t.cancel
                onClicked: { newPromptField.text = ""; prompts.cancelAdding() }
            }
            RoziPrimaryButton {
                objectName: "confirmCustomPrompt"
                label: L10n.t.addPrompt
                onClicked: prompts.submitNew(newPromptField.text)
            }
        }
    }
}
