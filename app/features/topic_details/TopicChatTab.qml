import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The topic chat: the not-kept notice of a topic shared by invitation, the conversation with the
// newest line at the bottom, and the chat input panel floating over the bottom edge with the
// follow-ups of the latest answer, else the topic's quick prompts.
Item {
    id: root
    objectName: "topicChatTab"
    // A TopicChatPaneModel (C++).
    property var chat: null
    property color paneBackground: ComponentTheme.background
    // Extra room on the right of the list (the chat-only pane's layout picker).
    property real rightInset: 0

    Rectangle {
        anchors.fill: parent
        color: root.paneBackground
    }

    EphemeralChatNotice {
        id: notice
        objectName: "topicEphemeralChatNotice"
        visible: !!root.chat && root.chat.isEphemeral
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
    }

    ListView {
        id: list
        objectName: "topicChatList"
        anchors {
            left: parent.left; right: parent.right; bottom: parent.bottom
            top: notice.visible ? notice.bottom : parent.top
            leftMargin: 16; rightMargin: 16 + root.rightInset
        }
        clip: true
        spacing: 12
        // Index 0, the newest item, at the bottom.
        verticalLayoutDirection: ListView.BottomToTop
        topMargin: 8
        bottomMargin: panel.height
        model: root.chat ? root.chat.messages : []
        // Only a conversation taller than the pane scrolls.
        ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
        delegate: ChatMessageWidget {
            required property var modelData
            required property int index
            objectName: "topicChatItem_" + index
            width: ListView.view.width
            text: modelData.answer
            isLoading: modelData.loading
            item: ({ question: modelData.isUser ? modelData.question : null, answer: modelData.answer, requestId: modelData.id,
                     timestamp: modelData.isUser ? 0 : modelData.timestamp, failed: modelData.failed,
                     retryAttempt: modelData.retryAttempt, maxRetries: modelData.maxRetries })
            opacity: modelData.unsent ? 0.6 : 1
        }
        Connections {
            target: root.chat
            function onScrollToEndRequested() { Qt.callLater(() => list.positionViewAtBeginning()) }
        }
    }

    ChatInputPanel {
        id: panel
        objectName: "topicChatInputPanel"
        visible: !!root.chat
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: implicitHeight
        inputObjectName: "topicChatInput"
        backgroundColor: root.paneBackground
        text: root.chat ? root.chat.inputText : ""
        onTextChanged: if (root.chat) root.chat.inputText = text
        quickPrompts: root.chat ? root.chat.quickPrompts : []
        followUps: root.chat ? root.chat.followUps : []
        followUpSource: root.chat ? root.chat.followUpSource : ""
        onSend: text => {
            root.chat.inputText = text
            root.chat.send()
        }
        onShowPrompts: root.chat.showPromptsSheet()
        onQuickPromptChosen: option => root.chat.chooseQuickPrompt(option.index)
        onFollowUpChosen: question => root.chat.chooseFollowUp(question)
    }

    // Made only while it is open.
    Loader {
        active: !!root.chat && root.chat.promptsSheetOpen
        sourceComponent: SessionChatPromptsSheet {
            chat: root.chat
        }
    }
}
