import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Every quick prompt the shown session offers, as a sheet over the window: the custom session
// type's prompts, the user's custom prompts and the built-in prompts by goal. Choosing one closes
// the sheet and asks it in the chat.
Popup {
    id: root
    objectName: "sessionChatPromptsSheet"
    // The chat's view model (SessionChatViewModel).
    property var chat: null
    parent: Overlay.overlay
    modal: true
    visible: !!chat && chat.promptsSheetOpen
    width: parent ? parent.width : 0
    height: parent ? parent.height * 0.9 : 0
    y: parent ? parent.height - height : 0
    padding: 16
    onClosed: if (chat) chat.closePromptsSheet()
    background: Rectangle {
        radius: 16
        color: ComponentTheme.background
        border.color: ComponentTheme.cardBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 36
            height: 4
            radius: 2
            color: ComponentTheme.cardBorder
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: L10n.t.quickPrompts
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.Bold
                elide: Text.ElideRight
                color: ComponentTheme.text
            }
            Button {
                id: customPromptsButton
                objectName: "promptsSheetCustomPromptsButton"
                flat: true
                text: L10n.t.managePrompts
                contentItem: Row {
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\uE1F9"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 14
                        color: ComponentTheme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: customPromptsButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: ComponentTheme.primary
                    }
                }
                onClicked: {
                    root.close()
                    AppShell.openSettings(4)  // the Personalization category
                }
            }
            MiniIconButton {
                objectName: "promptsSheetCloseButton"
                iconText: "\uE1B2"
                tooltip: L10n.t.quickPrompts
                onClicked: root.close()
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 12
                CustomSessionTypePromptSection {
                    Layout.fillWidth: true
                    snapshot: root.chat ? root.chat.customTypeSnapshot : null
                    onPromptChosen: (prompt, index) => root.chat.chooseCustomSessionTypePrompt(index)
                }
                Rectangle {
                    objectName: "customQuickPromptsCard"
                    Layout.fillWidth: true
                    visible: !!root.chat && root.chat.customPrompts.length > 0
                    implicitHeight: customColumn.implicitHeight + 24
                    radius: 10
                    color: ComponentTheme.card
                    border.color: ComponentTheme.cardBorder
                    ColumnLayout {
                        id: customColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                        spacing: 8
                        Text {
                            text: L10n.t.customPromptsTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            color: ComponentTheme.text
                        }
                        // The rows stand in a list view as tall as its content: the card's layout holds
                        // only the view, so it never reads a row freed when a sync brings new prompts.
                        ListView {
                            objectName: "customQuickPromptRows"
                            Layout.fillWidth: true
                            implicitHeight: contentHeight
                            interactive: false
                            spacing: 8
                            model: root.chat ? root.chat.customPrompts : []
                            delegate: Text {
                                required property var modelData
                                objectName: "customQuickPrompt-" + modelData.id
                                width: parent ? parent.width : 0
                                text: modelData.prompt
                                textFormat: Text.PlainText
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                wrapMode: Text.Wrap
                                font.pixelSize: 13
                                color: ComponentTheme.text
                                // A reader's button; Tab reaches it and Space or Enter chooses it.
                                activeFocusOnTab: true
                                Accessible.role: Accessible.Button
                                Accessible.name: text
                                Accessible.focusable: true
                                Accessible.onPressAction: root.chat.chooseCustomPrompt(modelData.id)
                                Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.chat.chooseCustomPrompt(modelData.id) }
                                Keys.onReturnPressed: root.chat.chooseCustomPrompt(modelData.id)
                                Keys.onEnterPressed: root.chat.chooseCustomPrompt(modelData.id)
                                FocusFrame { visible: parent.activeFocus }
                                TapHandler { onTapped: root.chat.chooseCustomPrompt(parent.modelData.id) }
                            }
                        }
                    }
                }
                BuiltInPromptList {
                    Layout.fillWidth: true
                    meetingTypeId: root.chat ? root.chat.promptsTypeId : ""
                    goalHeader: Component {
                        Text {
                            property var goal
                            property int goalIndex
                            objectName: "promptsSheetGoalTitle-" + goalIndex
                            // A cached translation is outside text: shown as it is, never as markup.
                            // Read again on the chat's promptsChanged (a newly held translation,
                            // another language), which changes no argument.
                            text: {
                                if (!goal || !root.chat) return ""
                                void root.chat.promptsTypeId
                                return root.chat.goalTitle(goalIndex, goal.goal)
                            }
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            color: ComponentTheme.text
                            wrapMode: Text.Wrap
                        }
                    }
                    promptRow: Component {
                        RowLayout {
                            id: row
                            property var prompt
                            property int goalIndex
                            property int promptIndex
                            property Item visibilityButton
                            spacing: 8
                            Text {
                                objectName: "promptsSheetPrompt-" + row.goalIndex + "-" + row.promptIndex
                                Layout.fillWidth: true
                                text: {
                                    if (!row.prompt || !root.chat) return ""
                                    void root.chat.promptsTypeId  // as the goal title
                                    return root.chat.promptRowText(row.goalIndex, row.promptIndex, row.prompt.shortPrompt)
                                }
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 13
                                color: ComponentTheme.text
                                // A reader's button; Tab reaches it and Space or Enter chooses it.
                                activeFocusOnTab: true
                                Accessible.role: Accessible.Button
                                Accessible.name: text
                                Accessible.focusable: true
                                Accessible.onPressAction: root.chat.chooseBuiltInPrompt(row.goalIndex, row.promptIndex)
                                Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.chat.chooseBuiltInPrompt(row.goalIndex, row.promptIndex) }
                                Keys.onReturnPressed: root.chat.chooseBuiltInPrompt(row.goalIndex, row.promptIndex)
                                Keys.onEnterPressed: root.chat.chooseBuiltInPrompt(row.goalIndex, row.promptIndex)
                                FocusFrame { visible: parent.activeFocus }
                                TapHandler { onTapped: root.chat.chooseBuiltInPrompt(row.goalIndex, row.promptIndex) }
                            }
                            Item {
                                id: buttonSlot
                                implicitWidth: 26
                                implicitHeight: 26
                            }
                            onVisibilityButtonChanged: if (visibilityButton) visibilityButton.parent = buttonSlot
                        }
                    }
                }
            }
        }
    }
}
