import QtQuick
import Rozi

// The chat page until the chat is built: the live session's automatic suggestions, newest first,
// over the chat page's stand-in, and the slot where the chat input's highlight button goes.
Item {
    id: root
    objectName: "liveSuggestionsStandIn"
    readonly property alias model: suggestions

    LiveSuggestionsModel { id: suggestions }

    StandInPage {
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: highlightButtonSlot.top }
        visible: suggestions.empty
        title: L10n.t.chat
        iconText: "\uE117"
    }

    ListView {
        id: list
        objectName: "liveSuggestionsList"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: highlightButtonSlot.top; margins: 24 }
        visible: !suggestions.empty
        clip: true
        spacing: 12
        model: suggestions.items
        delegate: Rectangle {
            required property var modelData
            required property int index
            width: ListView.view.width
            height: card.implicitHeight + 28
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: card
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
                spacing: 8
                Text {
                    text: L10n.t.automaticSuggestionTitle
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "liveSuggestionText_" + index
                    width: parent.width
                    text: modelData.shownText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: AppFrame.palette.roziTextColor
                }
                Flow {
                    width: parent.width
                    spacing: 6
                    visible: modelData.followups.length > 0
                    Repeater {
                        model: modelData.followups
                        delegate: Rectangle {
                            required property string modelData
                            width: chip.implicitWidth + 20
                            height: chip.implicitHeight + 10
                            radius: height / 2
                            color: "transparent"
                            border.color: AppFrame.palette.roziCardBorderColor
                            Text {
                                id: chip
                                anchors.centerIn: parent
                                text: parent.modelData
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: AppFrame.palette.roziTextColor
                            }
                        }
                    }
                }
            }
        }
    }

    // Where the chat input's highlight button goes.
    Item {
        id: highlightButtonSlot
        objectName: "highlightButtonSlot"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
        height: 56

        HighlightButton {
            objectName: "chatHighlightButton"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            isEnabled: AppShell.session ? AppShell.session.active : false
            controller: AppShell.highlights
        }
    }
}
