import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The picked session's recap (the streaming draft while one is written), its to-dos and detailed
// notes, on the sessions page until the session details screen hosts them. Recap and notes come as
// rich text from the model, their HTML discarded; a link in them leads nowhere.
Item {
    id: root
    objectName: "sessionRecapStandIn"
    readonly property alias model: recap
    visible: recap.hasSession

    SessionRecapStandInModel { id: recap }

    Rectangle {
        objectName: "sessionRecapStandInCard"
        anchors.fill: parent
        radius: 12
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
    }

    Flickable {
        id: scroller
        objectName: "sessionRecapStandInScroll"
        anchors { fill: parent; margins: 24 }
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { objectName: "sessionRecapStandInScrollBar" }

        ColumnLayout {
            id: column
            width: scroller.width
            spacing: 12

            Text {
                objectName: "sessionRecapHeading"
                Layout.fillWidth: true
                text: L10n.t.summary
                font.pixelSize: 20
                font.weight: 600
                color: ComponentTheme.text
            }
            Text {
                objectName: "sessionRecapStreaming"
                Layout.fillWidth: true
                visible: recap.streaming
                text: L10n.t.generatingSummary
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            Text {
                objectName: "sessionRecapEmpty"
                Layout.fillWidth: true
                visible: recap.loaded && !recap.streaming && recap.recapText === ""
                text: L10n.t.noSummaryAvailable
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            Text {
                objectName: "sessionRecapText"
                Layout.fillWidth: true
                visible: recap.recapText !== ""
                text: recap.recapText
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.text
            }

            Text {
                objectName: "sessionRecapTodosHeading"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: recap.todos.length > 0
                text: L10n.t.publicShareTodos
                font.pixelSize: 17
                font.weight: 600
                color: ComponentTheme.text
            }
            Repeater {
                objectName: "sessionRecapTodos"
                model: recap.todos
                delegate: RowLayout {
                    id: todoRow
                    required property var modelData
                    required property int index
                    objectName: "sessionRecapTodo_" + index
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "sessionRecapTodoMark_" + todoRow.index
                        Layout.alignment: Qt.AlignTop
                        text: todoRow.modelData.completed ? "\u2611" : "\u2610"
                        font.pixelSize: 15
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        objectName: "sessionRecapTodoText_" + todoRow.index
                        Layout.fillWidth: true
                        text: todoRow.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        font.strikeout: todoRow.modelData.completed
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "sessionRecapTodoDue_" + todoRow.index
                        Layout.alignment: Qt.AlignTop
                        visible: todoRow.modelData.dueDate !== ""
                        text: todoRow.modelData.dueDate
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                }
            }

            Text {
                objectName: "sessionRecapNotesHeading"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: recap.minutesText !== ""
                text: L10n.t.detailedNotes
                font.pixelSize: 17
                font.weight: 600
                color: ComponentTheme.text
            }
            Text {
                objectName: "sessionRecapNotes"
                Layout.fillWidth: true
                visible: recap.minutesText !== ""
                text: recap.minutesText
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.text
            }
        }
    }
}
