import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The built-in quick prompts of one session type by goal, each with a button that hides it from
// the pickers or shows it again. The hosting sheet may supply how a goal header and a prompt row
// look (`goalHeader`, `promptRow`: components given `goal`, `goalIndex` and, for rows, `prompt`,
// `promptIndex` and `visibilityButton`); both have plain defaults.
ColumnLayout {
    id: root
    objectName: "builtInPromptList"
    spacing: 12
    property alias meetingTypeId: list.meetingTypeId
    property Component goalHeader: defaultGoalHeader
    property Component promptRow: defaultPromptRow
    readonly property alias model: list

    BuiltInPromptListModel { id: list }

    Component {
        id: defaultGoalHeader
        Text {
            property var goal
            property int goalIndex
            text: goal ? goal.goal : ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: ComponentTheme.text
            wrapMode: Text.Wrap
        }
    }
    Component {
        id: defaultPromptRow
        RowLayout {
            property var prompt
            property int goalIndex
            property int promptIndex
            property Item visibilityButton
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: prompt ? prompt.friendlyPrompt : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: ComponentTheme.text
            }
            Item {
                id: buttonSlot
                implicitWidth: 26
                implicitHeight: 26
            }
            onVisibilityButtonChanged: if (visibilityButton) visibilityButton.parent = buttonSlot
        }
    }

    // The goals stand in a list view as tall as its content: this layout holds only the view, so it
    // never reads a goal freed when a prompt is hidden or shown (each gives new goals).
    ListView {
        objectName: "builtInGoals"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: root.spacing
        model: list.goals
        delegate: Rectangle {
            id: goalCard
            required property var modelData
            objectName: "builtInGoal-" + modelData.goalIndex
            width: parent ? parent.width : 0
            implicitHeight: goalColumn.implicitHeight + 24
            radius: 10
            color: ComponentTheme.card
            border.color: ComponentTheme.cardBorder
            border.width: 1
            ColumnLayout {
                id: goalColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: root.goalHeader
                    onLoaded: { item.goal = goalCard.modelData; item.goalIndex = goalCard.modelData.goalIndex }
                }
                Repeater {
                    model: goalCard.modelData.prompts
                    delegate: Loader {
                        id: rowLoader
                        required property var modelData
                        objectName: "builtInPrompt-" + modelData.goalIndex + "-" + modelData.promptIndex
                        Layout.fillWidth: true
                        opacity: modelData.hidden ? 0.5 : 1
                        sourceComponent: root.promptRow
                        onLoaded: {
                            item.prompt = modelData
                            item.goalIndex = modelData.goalIndex
                            item.promptIndex = modelData.promptIndex
                            item.visibilityButton = button
                        }
                        MiniIconButton {
                            id: button
                            objectName: "promptVisibilityButton"
                            iconText: rowLoader.modelData.hidden ? "\uE0BA" : "\uE0BB"
                            tooltip: rowLoader.modelData.hidden ? L10n.t.pickerShowPrompt : L10n.t.pickerHidePrompt
                            // Named by its prompt: a reader meets one such button per row.
                            Accessible.name: tooltip + " " + rowLoader.modelData.shortPrompt
                            onClicked: list.togglePrompt(rowLoader.modelData.goalIndex, rowLoader.modelData.promptIndex,
                                                         rowLoader.modelData.uid)
                        }
                    }
                }
            }
        }
    }

    Button {
        id: showHiddenButton
        objectName: "showHiddenPromptsButton"
        visible: list.hiddenCount > 0
        flat: true
        text: L10n.m.get("pickerShowHiddenPrompts", [list.hiddenCount])
        contentItem: Row {
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE0BA"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 15
                color: ComponentTheme.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: showHiddenButton.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.primary
            }
        }
        onClicked: list.toggleShowHidden()
    }
}
