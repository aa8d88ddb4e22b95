import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One topic's screen: a progress indicator during the first load, else the header with the tab bar
// and the selected tab (narrow: a banner and pills; medium and wide: a card in the topic's colour
// with its watermark). Thin over TopicDetailsOverlayState; each tab is a file of its own.
Item {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    objectName: "topicDetailsOverlay"
    // The topic to show (its cloud id, else its local id); fixed for the element's life.
    property string topicKey: ""
    signal closeRequested()

    readonly property TopicDetailsOverlayState screen: screenState
    // The topic's view, read once per change (each read of the state's property builds it anew).
    readonly property var topic: screenState.topic
    // "narrow", "medium" or "wide", by the window's width.
    readonly property string layout: screenState.layout
    readonly property bool narrow: layout === "narrow"
    // The screenshot tool's --topic-tab: selects the tab `key` when it is offered.
    function selectTab(key) {
        if (screenState.tabs.indexOf(key) < 0) return false
        screenState.selectTab(key)
        return true
    }

    TopicDetailsOverlayState {
        id: screenState
        topicKey: root.topicKey
        windowWidth: root.Window.window ? root.Window.window.width : root.width
        onCloseRequested: root.closeRequested()
        onDeleteConfirmationRequested: {
            deleteConfirmation.active = true
            deleteConfirmation.item.open()
        }
        // "Invite to Topic": a new share sheet each time (no method, address or link of an earlier
        // one), on the e-mail invitation.
        onInviteRequested: (itemId, title) => {
            shareSheet.active = false
            shareSheet.active = true
            shareSheet.item.openFor("topic", itemId, title, false)
        }
    }
    Loader {
        id: shareSheet
        objectName: "topicShareSheetLoader"
        active: false
        sourceComponent: ShareDialog {}
    }

    Rectangle {
        anchors.fill: parent
        color: ComponentTheme.background
    }

    // Made only while the first load runs.
    Loader {
        anchors.centerIn: parent
        active: screenState.isLoading
        sourceComponent: BusyIndicator { objectName: "topicDetailsLoading"; running: true }
    }

    // Medium and wide: the card in the topic's colour, with the topic's icon as a watermark.
    Rectangle {
        id: frame
        objectName: "topicDetailsFrame"
        visible: !screenState.isLoading && !screenState.teamTopicGone && !root.narrow
        anchors.fill: parent
        anchors.margins: screenState.layout === "wide" ? 16 : 8
        radius: 12
        clip: true
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        gradient: Gradient {
            GradientStop { position: 0.0; color: root.alpha(root.topic.color || "#2b2724", 0.0) }
            GradientStop { position: 1.0; color: root.alpha(root.topic.color || "#2b2724", 0.22) }
        }
        Text {
            objectName: "topicDetailsWatermark"
            visible: text.length > 0
            x: parent.width - width + 110
            y: parent.height - height + 120
            text: root.topic.iconText || ""
            textFormat: Text.PlainText
            font.family: root.topic.iconIsEmoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
            font.pixelSize: 420
            color: root.topic.color || "#2b2724"
            opacity: root.topic.iconIsEmoji ? 0.12 : 0.16
        }
    }

    ColumnLayout {
        visible: !screenState.isLoading && !screenState.teamTopicGone
        anchors.fill: root.narrow ? parent : frame
        anchors.margins: root.narrow ? 0 : 4
        spacing: 0

        TopicDetailsHeader {
            Layout.fillWidth: true
            screen: screenState
        }

        // The selected tab, and beside it the chat column (medium and wide, outside chat-only).
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property bool column: screenState.showsChatColumn
            readonly property real chatWidth: column ? Math.round(width * screenState.chatFraction) : 0

            Loader {
                id: content
                objectName: "topicDetailsContent"
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                // From the body's width alone (not through chatWidth), so that it is final as soon as
                // the body's is. The tab is made once it first has that width (made before, it lays
                // out its text for a width it never shows), and kept from then on.
                width: body.column ? Math.max(0, body.width - Math.round(body.width * screenState.chatFraction) - divider.width) : body.width
                property bool hadWidth: false
                onWidthChanged: if (width > 0) hadWidth = true
                Component.onCompleted: if (width > 0) hadWidth = true
                active: hadWidth || width > 0
                readonly property string tab: screenState.currentTab
                sourceComponent: tab === "sessions" ? sessionsTab
                               : tab === "highlights" ? highlightsTab
                               : tab === "settings" ? settingsTab
                               : tab === "todos" ? todosTab
                               : tab === "chat" ? chatTab
                               : overviewTab
            }
            ChatResizeHandle {
                id: divider
                objectName: "topicChatDivider"
                visible: body.column
                x: content.width
                height: parent.height
                onDragged: dx => screenState.chatResizeDelta(dx, body.width)
                onDragEnded: screenState.chatResizeEnd()
            }
            // Made after the tab's first frame, so the topic shows without waiting for the chat.
            Loader {
                objectName: "topicChatColumnLoader"
                asynchronous: true
                active: body.column
                visible: active
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                width: body.chatWidth
                sourceComponent: Component {
                    TopicChatColumn { screen: screenState }
                }
            }
        }
    }

    Component {
        id: sessionsTab
        TopicSessionsTab { screen: screenState }
    }
    Component {
        id: highlightsTab
        TopicHighlightsTab { screen: screenState }
    }
    Component {
        id: settingsTab
        TopicSettingsTab {
            model: screenState.settings
            teamTopicId: root.topic.teamTopicId || ""
            peopleFocusRequest: screenState.peopleFocusRequest
            onLeftTeamTopic: screenState.close()
        }
    }
    Component {
        id: todosTab
        TopicTodosTab { model: screenState.todos }
    }
    Component {
        id: chatTab
        Loader {
            sourceComponent: root.narrow ? narrowChat : framedChat
            Component {
                id: narrowChat
                TopicChatTab { chat: screenState.chat }
            }
            Component {
                id: framedChat
                TopicChatColumn { screen: screenState; framed: true }
            }
        }
    }
    Component {
        id: overviewTab
        TopicOverviewTab { screen: screenState }
    }

    // The question before a deletion, made when first asked.
    Loader {
        id: deleteConfirmation
        active: false
        sourceComponent: EditQuestionDialog {
            objectName: "topicDetailsDeleteConfirmation"
            headline: L10n.t.deleteTopicConfirmationTitle
            body: root.topic.name !== undefined ? screenState.deleteConfirmationText() : ""
            keepLabel: L10n.t.cancel
            confirmLabel: L10n.t.delete
            onConfirmed: screenState.deleteTopic()
        }
    }
}
