import QtQuick
import QtQuick.Layouts
import Rozi

// The chat column beside the session's content on desktop layouts: a header with the title, the
// layout-mode picker and, while the session has a topic, the topic context switch; a divider; and
// the chat. The frame places it and its resize handle.
Item {
    id: root
    objectName: "sessionChatPane"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the pane is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var chat: overlay ? overlay.chat : null
    // A mode picked in the header's layout-mode picker ("balanced", "chatFocus", "chatOnly").
    signal layoutModeChosen(string mode)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 12
            Text {
                text: L10n.t.chat
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: 600
                color: ComponentTheme.text
            }
            Item { Layout.fillWidth: true }
            LayoutModePickerButton {
                objectName: "chatPaneLayoutModePicker"
                mode: root.overlay ? root.overlay.desktopLayoutMode : "balanced"
                onModeChosen: mode => root.layoutModeChosen(mode)
            }
            Rectangle {
                visible: !!root.chat && root.chat.hasAssignedTopic
                implicitWidth: 1
                implicitHeight: 20
                color: ComponentTheme.cardBorder
            }
            RowLayout {
                objectName: "topicContextToggle"
                visible: !!root.chat && root.chat.hasAssignedTopic
                spacing: 8
                Text {
                    text: L10n.t.topicContext
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                    // The switch beside it is the reader's and the keyboard's control.
                    Accessible.ignored: true
                    TapHandler {
                        cursorShape: Qt.PointingHandCursor
                        onTapped: root.chat.includeTopicContext = !root.chat.includeTopicContext
                    }
                }
                RoziSwitch {
                    objectName: "topicContextSwitch"
                    Accessible.name: L10n.t.topicContext
                    scale: 0.8
                    value: !!root.chat && root.chat.includeTopicContext
                    onToggled: v => root.chat.includeTopicContext = v
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: ComponentTheme.cardBorder
        }
        SessionChatTab {
            Layout.fillWidth: true
            Layout.fillHeight: true
            overlay: root.overlay
        }
    }
}
