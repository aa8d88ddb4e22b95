import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session's chat: the notice of a session shared by someone else, the exchanges (each drawn
// by the chat message element), and the chat input panel with the follow-up chips (else the inline
// quick prompts) and the more button. Without a chat (an overlay made without chat services) only the background.
Item {
    id: root
    objectName: "sessionChatTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++); null on the dashboard's chat page.
    property var overlay: null
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    // The chat's view model (a SessionChatViewModel): the overlay's, or the one the page gives.
    property var chat: overlay ? overlay.chat : null
    // The input's prompts button: on narrow layouts (the chat page always shows it).
    property bool showsPromptsButton: layoutName === "narrow"
    // On the desktop chat card: the card colour at 55 % over the background.
    readonly property color paneBackground: overlay && overlay.isDesktopChatCard
        ? Qt.tint(ComponentTheme.background, Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55))
        : ComponentTheme.background

    Rectangle {
        anchors.fill: parent
        color: root.paneBackground
    }

    Loader {
        anchors.fill: parent
        active: !!root.chat
        sourceComponent: Component {
            Item {
                id: body
                readonly property var chat: root.chat

                EphemeralChatNotice {
                    id: notice
                    visible: body.chat.mode === "shared"
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
                }

                ListView {
                    id: list
                    objectName: "sessionChatList"
                    anchors {
                        left: parent.left; right: parent.right; bottom: parent.bottom
                        top: notice.visible ? notice.bottom : parent.top
                        leftMargin: 16; rightMargin: 16
                    }
                    clip: true
                    spacing: 12
                    topMargin: body.chat.topPadding
                    bottomMargin: panel.visible ? panel.height : 16
                    model: body.chat.messages
                    ScrollBar.vertical: ScrollBar { }
                    // A message and, while its request is tried again, the retry line 8 pixels below it.
                    delegate: Column {
                        id: exchange
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        spacing: 8
                        ChatMessageWidget {
                            objectName: "chatAnswer_" + exchange.index
                            questionObjectName: "chatQuestion_" + exchange.index
                            width: parent.width
                            text: exchange.modelData.answer
                            isLoading: exchange.modelData.loading
                            item: ({ question: exchange.modelData.question, answer: exchange.modelData.answer,
                                     requestId: exchange.modelData.id, isSystemMessage: exchange.modelData.isSystem,
                                     failed: exchange.modelData.failed, retryAttempt: exchange.modelData.retryAttempt,
                                     maxRetries: exchange.modelData.maxRetries })
                        }
                        RetryIndicator {
                            objectName: "chatRetryIndicator_" + exchange.index
                            visible: !!exchange.modelData.retryAttempt
                            attempt: exchange.modelData.retryAttempt || 0
                            maxAttempts: exchange.modelData.maxRetries || 0
                        }
                    }
                    // How far the list's end (its bottom margin included) is below the view.
                    function distanceToEnd() {
                        return Math.max(0, originY + contentHeight + bottomMargin - contentY - height)
                    }
                    // Unless forced, only a reader within 50 pixels of the end is moved to it.
                    function followEnd(force) {
                        if (force || distanceToEnd() <= 50)
                            contentY = Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
                    }
                    Connections {
                        target: body.chat
                        function onScrollToEndRequested(force) { Qt.callLater(list.followEnd, force) }
                    }
                }

                // The input's paste shortcut adds a clipboard image to the session (the photo
                // control below registers with it).
                PhotoPasteRegion {
                    id: pasteRegion
                    anchors.fill: parent
                    ChatInputPanel {
                        id: panel
                        objectName: "chatInputPanel"
                        visible: body.chat.showsInput
                        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                        height: implicitHeight
                        inputObjectName: "chatInput"
                        backgroundColor: root.paneBackground
                        showsPromptsButton: root.showsPromptsButton
                        text: body.chat.inputText
                        onTextChanged: body.chat.inputText = text
                        quickPrompts: body.chat.quickPrompts
                        followUps: body.chat.followUps
                        onSend: text => {
                            body.chat.inputText = text
                            body.chat.send()
                        }
                        onShowPrompts: body.chat.showPromptsSheet()
                        onQuickPromptChosen: option => body.chat.chooseQuickPrompt(option.index)
                        onFollowUpChosen: question => body.chat.chooseFollowUp(question)
                        // A growing or shrinking input keeps the last answer in view for a reader at the end.
                        onHeightChanged: Qt.callLater(list.followEnd, false)
                        // Photos for the overlay's own session, beside the input; "View" opens
                        // the notes' file list.
                        Loader {
                            active: !!root.overlay
                            // Takes no room in the row while the control has nothing to offer.
                            visible: active && item !== null && item.available
                            sourceComponent: Component {
                                SessionPhotoControl {
                                    objectName: "chatPhotoControl"
                                    readonly property var inputs: root.overlay ? root.overlay.notesTabInputs : ({})
                                    sessionId: typeof inputs.cloudId === "string" ? inputs.cloudId : ""
                                    ownerUid: typeof inputs.ownerId === "string" ? inputs.ownerId : ""
                                    syncHint: body.chat.mode !== "live"
                                    viewFilesHook: () => { if (root.overlay) root.overlay.openNotesFiles() }
                                }
                            }
                        }
                        // The dashboard's chat page: photos for the session running here.
                        Loader {
                            active: !root.overlay
                            visible: active
                            sourceComponent: Component {
                                AddPhotoButton {
                                    objectName: "chatPageAddPhoto"
                                    sessionId: body.chat.pagePhotoSessionId
                                    allowed: body.chat.pagePhotoEnabled
                                }
                            }
                        }
                        // The live session's highlight button, beside the live chat's input.
                        Loader {
                            active: body.chat.mode === "live"
                            visible: active
                            sourceComponent: Component {
                                HighlightButton {
                                    objectName: "chatHighlightButton"
                                    isEnabled: AppShell.session ? AppShell.session.active : false
                                    controller: AppShell.highlights
                                }
                            }
                        }
                    }
                }

                SessionChatPromptsSheet {
                    chat: body.chat
                }
            }
        }
    }
}
