import QtQuick
import QtQuick.Controls
import Rozi

// One chat exchange: the question as a bubble on the right, the answer on the left (plain text
// while it streams, then Markdown made safe: HTML shown as text, images as their words, only web
// and mail links), the time and copy control, the follow-up chips and the progress while loading.
// `item`: {question, answer, timestamp, requestId, isSystemMessage, isWelcomeMessage, failed,
// revealedText, followUps, retryAttempt, maxRetries}; absent members count as empty. Its answer has a
// read-aloud control while read-aloud controls are shown.
Column {
    id: root
    property var item: ({})
    // The answer to show while loading (the exchange's current answer text).
    property string text
    property bool isLoading: false
    property var followUps: []
    // Whether a follow-up tap is handled (followUpTapped is connected).
    property bool offersFollowUps: false
    readonly property bool phone: width < 600
    readonly property real bodySize: 14.5 * ComponentTheme.textScale
    readonly property string question: item && item.question ? item.question : ""
    readonly property bool hasQuestion: !!item && item.question !== undefined && item.question !== null
    readonly property bool revealing: !!item && item.revealedText !== undefined && item.revealedText !== null
    readonly property string shownText: revealing ? item.revealedText
        : (isLoading ? text : (item && item.answer ? item.answer : ""))
    property alias questionObjectName: questionText.objectName
    property bool copied: false
    // This element's read-aloud id: the exchange's request id, else one made for this element.
    readonly property string speechIdentity: Math.floor(Math.random() * 1e12).toString(36)
    readonly property string speechId: ChatMessageActions.speechMessageId(item && item.requestId ? String(item.requestId) : "",
                                                                          item && item.timestamp ? item.timestamp : 0, speechIdentity)
    Component.onCompleted: ReadAloud.checkAvailability(root)
    Component.onDestruction: ReadAloud.stopIfActiveLater(speechId)
    property bool followUpsDismissed: false
    signal followUpTapped(string question)

    spacing: 0

    Item {
        width: root.width
        visible: root.question.length > 0
        height: visible ? bubble.height + 16 : 0
        Rectangle {
            id: bubble
            objectName: "chatQuestionBubble"
            anchors.right: parent.right
            width: Math.min(460, root.width - (root.phone ? 24 : 64), questionText.implicitWidth + 28)
            height: questionText.implicitHeight + 20
            radius: 16
            color: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)
            TextEdit {
                id: questionText
                objectName: "chatQuestionText"
                anchors { fill: parent; leftMargin: 14; rightMargin: 14; topMargin: 10; bottomMargin: 10 }
                text: root.question
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: root.bodySize
                color: ComponentTheme.text
            }
        }
    }

    Row {
        objectName: "chatTypingIndicator"
        visible: root.isLoading && root.shownText.length === 0
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        height: visible ? 28 : 0
        Repeater {
            model: 3
            delegate: Rectangle {
                required property int index
                width: 7; height: 7; radius: 3.5
                color: ComponentTheme.accent
                y: 10
                SequentialAnimation on y {
                    running: root.isLoading && root.shownText.length === 0
                    loops: Animation.Infinite
                    PauseAnimation { duration: index * 160 }
                    NumberAnimation { from: 10; to: 2; duration: 350; easing.type: Easing.OutQuad }
                    NumberAnimation { from: 2; to: 10; duration: 350; easing.type: Easing.InQuad }
                    PauseAnimation { duration: 700 - index * 160 }
                }
            }
        }
    }

    TextEdit {
        id: answerText
        objectName: "chatAnswerText"
        visible: root.shownText.length > 0
        width: root.width - (root.phone ? 24 : 64)
        height: visible ? implicitHeight : 0
        readonly property bool rich: !root.isLoading && !root.revealing
        // A finished answer is laid into the document by the fill below. The text is emptied before
        // the format turns rich, so the streamed answer is never read as markup on the way.
        textFormat: TextEdit.PlainText
        text: root.shownText
        function applyFormat() {
            if (rich) {
                text = ""
                textFormat = TextEdit.RichText
            } else {
                textFormat = TextEdit.PlainText
                text = Qt.binding(() => root.shownText)
            }
        }
        onRichChanged: applyFormat()
        Component.onCompleted: applyFormat()
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: root.bodySize
        color: ComponentTheme.text
        onLinkActivated: link => ChatMessageActions.openLink(link)
        HoverHandler { cursorShape: answerText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor }
        RichMarkdownFill {
            document: answerText.textDocument
            ready: answerText.rich && answerText.width > 0
            markdown: answerText.rich ? root.shownText : ""
            imagesAsText: true
            imageAddresses: false
        }
    }

    Row {
        id: footer
        visible: root.shownText.length > 0
        height: visible ? 30 : 0
        spacing: 8
        Text {
            objectName: "chatAnswerTime"
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: root.item && root.item.timestamp ? ChatMessageActions.timeOfDay(root.item.timestamp) : ""
            textFormat: Text.PlainText
            font.pixelSize: root.bodySize - 2
            color: ComponentTheme.textSecondary
        }
        MiniIconButton {
            objectName: "chatCopyButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isLoading && (root.hasQuestion || (!!root.item && !!root.item.isSystemMessage))
            iconText: root.copied ? "\uE06C" : "\uE09E"
            tooltip: L10n.t.copy
            Accessible.name: L10n.t.copy
            onClicked: {
                ChatMessageActions.copy(root.shownText, root.question)
                root.copied = true
                copiedReset.restart()
            }
        }
        ReadAloudButton {
            objectName: "chatReadAloudButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isLoading && (root.hasQuestion || (!!root.item && !!root.item.isSystemMessage)) && ReadAloud.showReadAloudControl
            standalone: false
            toolbarStyle: false
            text: root.shownText
            itemId: root.speechId
        }
    }

    Timer {
        id: copiedReset
        interval: 2000
        onTriggered: root.copied = false
    }

    FollowUpChips {
        objectName: "chatMessageFollowUps"
        width: root.width - (root.phone ? 24 : 64)
        visible: !root.isLoading && !root.followUpsDismissed && !!root.item && !root.item.failed
                 && !root.item.isWelcomeMessage && root.shownText.length > 0 && !root.revealing
                 && !!root.item.followUps && root.item.followUps.length > 0
                 && !!root.followUps && root.followUps.length > 0 && root.offersFollowUps
        followUps: root.followUps
        isSuggestion: !!root.item && !!root.item.isSystemMessage
        onSelected: question => {
            root.followUpsDismissed = true
            root.followUpTapped(question)
        }
    }

    Row {
        objectName: "chatAnswerProgress"
        visible: root.isLoading && root.shownText.length > 0
        height: visible ? 22 : 0
        spacing: 8
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Repeater {
                model: 3
                delegate: Rectangle { width: 4; height: 4; radius: 2; color: ComponentTheme.accent }
            }
        }
        Text {
            objectName: "chatRetryText"
            anchors.verticalCenter: parent.verticalCenter
            visible: !!root.item && !!root.item.retryAttempt
            width: Math.min(implicitWidth, root.width - 40)
            elide: Text.ElideRight
            text: visible ? L10n.m.get("chatRetrying", [root.item.retryAttempt, root.item.maxRetries || 0]) : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.italic: true
            color: ComponentTheme.textSecondary
        }
    }
}
