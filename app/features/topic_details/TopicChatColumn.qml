import QtQuick
import QtQuick.Layouts
import Rozi

// The topic chat beside the tab content: a header with "Chat" and the layout picker over the chat
// (balanced and chat-focus modes), or the framed pane over the whole width with the picker in its
// corner and a handle on its left edge (chat-only mode).
Item {
    id: root
    objectName: "topicChatColumn"
    // The TopicDetailsOverlayState (C++).
    property var screen: null
    property bool framed: false
    readonly property var topic: screen ? screen.topic : ({})
    readonly property color topicColor: topic.color ? topic.color : "#2b2724"
    // The card at 55 % over the window, the window tinted by the topic's colour in light themes.
    readonly property color paneBackground: {
        const base = ComponentTheme.dark ? ComponentTheme.background
            : Qt.tint(ComponentTheme.background, Qt.rgba(topicColor.r, topicColor.g, topicColor.b, 0.08))
        return Qt.tint(base, Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55))
    }

    ColumnLayout {
        visible: !root.framed
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Layout.preferredHeight: 44
            Text {
                Layout.fillWidth: true
                text: L10n.t.chat
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            LayoutModePickerButton {
                objectName: "topicChatLayoutPicker"
                mode: root.screen ? root.screen.chatLayoutMode : "balanced"
                onModeChosen: m => root.screen.selectChatLayoutMode(m)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: ComponentTheme.cardBorder
        }
        // Only the shown form of the pane is made.
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: !root.framed
            sourceComponent: TopicChatTab {
                chat: root.screen ? root.screen.chat : null
                paneBackground: root.paneBackground
            }
        }
    }

    Rectangle {
        objectName: "topicChatOnlyPane"
        visible: root.framed
        anchors.fill: parent
        anchors.margins: 16
        radius: 12
        clip: true
        color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55)
        border.width: 1
        border.color: ComponentTheme.cardBorder
        Loader {
            anchors.fill: parent
            anchors.margins: 1
            active: root.framed
            sourceComponent: TopicChatTab {
                chat: root.screen ? root.screen.chat : null
                paneBackground: root.paneBackground
                rightInset: 28
            }
        }
        ChatResizeHandle {
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            onDragged: dx => root.screen.fullWidthChatDrag(dx)
            onDragEnded: root.screen.fullWidthChatDragEnd()
        }
        LayoutModePickerButton {
            objectName: "topicChatOnlyLayoutPicker"
            anchors { top: parent.top; right: parent.right; margins: 10 }
            mode: root.screen ? root.screen.chatLayoutMode : "chatOnly"
            onModeChosen: m => root.screen.selectChatLayoutMode(m)
        }
    }
}
