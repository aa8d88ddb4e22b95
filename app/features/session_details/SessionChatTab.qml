import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session's chat: the notice of a session shared by someone else, the exchanges, and the input
// panel with the follow-up chips (else the inline quick prompts), the prompts button and the send
// button. Without a chat service (the shipped program for now) a labelled stand-in.
Item {
    id: root
    objectName: "sessionChatTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var chat: overlay ? overlay.chat : null
    // On the desktop chat card: the card colour at 55 % over the background.
    readonly property color paneBackground: overlay && overlay.isDesktopChatCard
        ? Qt.tint(ComponentTheme.background, Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55))
        : ComponentTheme.background

    Rectangle {
        anchors.fill: parent
        color: root.paneBackground
    }

    Column {
        objectName: "sessionChatStandIn"
        visible: !root.chat
        anchors.centerIn: parent
        width: Math.min(root.width - 48, 420)
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\uE117"
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 36
            color: ComponentTheme.icon
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.t.chat
            font.family: "PlayfairDisplay"
            font.pixelSize: 26
            color: ComponentTheme.text
            wrapMode: Text.WordWrap
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.t.sessionChatStandInNote
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
            wrapMode: Text.WordWrap
        }
    }

    Loader {
        anchors.fill: parent
        active: !!root.chat
        sourceComponent: Component {
            Item {
                id: body
                readonly property var chat: root.chat

                RowLayout {
                    id: notice
                    objectName: "ephemeralChatNotice"
                    visible: body.chat.mode === "shared"
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 8
                    Text {
                        text: "\uE0F9"
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.ephemeralChatNotice
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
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
                    delegate: Column {
                        id: message
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        spacing: 6
                        Rectangle {
                            visible: message.modelData.question.length > 0
                            anchors.right: parent.right
                            width: Math.min(question.implicitWidth + 24, parent.width * 0.8)
                            height: question.implicitHeight + 16
                            radius: 12
                            color: ComponentTheme.card
                            border.color: ComponentTheme.cardBorder
                            Text {
                                id: question
                                objectName: "chatQuestion_" + message.index
                                anchors { fill: parent; margins: 8; leftMargin: 12; rightMargin: 12 }
                                text: message.modelData.question
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 14
                                color: ComponentTheme.text
                            }
                        }
                        Text {
                            objectName: "chatAnswer_" + message.index
                            width: parent.width
                            visible: text.length > 0
                            text: message.modelData.loading ? "…" : message.modelData.answer
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: message.modelData.failed ? ComponentTheme.textSecondary
                                                            : ComponentTheme.text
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

                Rectangle {
                    id: panel
                    objectName: "chatInputPanel"
                    visible: body.chat.showsInput
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: panelColumn.implicitHeight + 24
                    color: root.paneBackground
                    // A growing or shrinking input keeps the last answer in view for a reader at the end.
                    onHeightChanged: Qt.callLater(list.followEnd, false)
                    ColumnLayout {
                        id: panelColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                        spacing: 8
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: body.chat.followUps.length > 0 ? body.chat.followUps : body.chat.quickPrompts
                                delegate: Rectangle {
                                    id: chipItem
                                    required property var modelData
                                    required property int index
                                    readonly property bool followUp: body.chat.followUps.length > 0
                                    objectName: (followUp ? "chatFollowUp_" : "chatQuickPrompt_") + index
                                    width: chip.implicitWidth + 20
                                    height: chip.implicitHeight + 10
                                    radius: height / 2
                                    color: "transparent"
                                    border.color: ComponentTheme.cardBorder
                                    Text {
                                        id: chip
                                        anchors.centerIn: parent
                                        text: chipItem.followUp ? chipItem.modelData : chipItem.modelData.label
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        color: ComponentTheme.text
                                    }
                                    TapHandler {
                                        onTapped: chipItem.followUp ? body.chat.chooseFollowUp(chipItem.modelData)
                                                                    : body.chat.chooseQuickPrompt(chipItem.modelData.index)
                                    }
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            MiniIconButton {
                                objectName: "chatPromptsButton"
                                iconText: "\uE357"
                                tooltip: L10n.t.quickPrompts
                                onClicked: body.chat.showPromptsSheet()
                            }
                            TextField {
                                id: input
                                objectName: "chatInput"
                                Layout.fillWidth: true
                                placeholderText: L10n.t.howCanIHelp
                                text: body.chat.inputText
                                onTextEdited: body.chat.inputText = text
                                onAccepted: if (text.length > 0) body.chat.send()
                                color: ComponentTheme.text
                                placeholderTextColor: ComponentTheme.textSecondary
                                leftPadding: 14
                                rightPadding: 14
                                background: Rectangle {
                                    implicitHeight: 40
                                    radius: 20
                                    color: ComponentTheme.inputBackground
                                    border.color: input.activeFocus ? ComponentTheme.focusAccent : ComponentTheme.cardBorder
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
                            MiniIconButton {
                                objectName: "chatSendButton"
                                iconText: "\uE049"
                                tooltip: L10n.t.chat
                                enabled: input.text.length > 0
                                onClicked: body.chat.send()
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
