import QtQuick
import Rozi

// The dashboard's chat page: the live chat list about the session that runs here, is paused, is
// live on another device, or else finished last; the input with its prompts button and, while a
// session runs, the highlight button. It is the session details chat over the page's view model.
Item {
    id: root
    // The page's view model (a SessionChatViewModel); null before the App's sources exist.
    property var chat: AppShell.chatPage

    SessionChatTab {
        objectName: "chattingScreenChat"
        anchors.fill: parent
        chat: root.chat
        showsPromptsButton: true
    }
}
