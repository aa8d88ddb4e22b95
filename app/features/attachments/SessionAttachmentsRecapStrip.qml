import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session's files and photos under its recap: a heading, the ones that have been read, read
// only, and "Manage in Notes" when the screen gives it. It shows nothing without a cloud id, before
// the first load ends, when the load failed or when nothing has been read.
ColumnLayout {
    id: strip
    objectName: "attachments-recap-strip"
    property string sessionId: ""
    // The "Manage in Notes" button's action; none hides the button.
    property var manageInNotes: null
    // Wide enough for the heading and the button on one line.
    property real wrapWidth: 420

    readonly property bool shown: stripModel.loaded && !stripModel.loadFailed && sessionId.length > 0 && stripModel.rows.length > 0
    visible: shown
    spacing: 8

    SessionAttachmentsCardModel {
        id: stripModel
        objectName: "attachments-recap-model"
        compact: true
        canEdit: false
        sessionId: strip.sessionId
    }

    // 20 px above the strip.
    Item { implicitHeight: 12 }
    GridLayout {
        Layout.fillWidth: true
        columns: strip.width >= strip.wrapWidth ? 2 : 1
        columnSpacing: 8
        rowSpacing: 0
        Text {
            objectName: "attachments-recap-heading"
            Layout.fillWidth: true
            text: L10n.t.attachmentsRecapHeading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: 600
            color: ComponentTheme.text
        }
        Button {
            objectName: "attachments-manage-in-notes"
            visible: typeof strip.manageInNotes === "function"
            flat: true
            text: L10n.t.attachmentsManageInNotes
            onClicked: strip.manageInNotes()
        }
    }
    // In a positioner, as in the card: the rows are replaced on every store change.
    Column {
        objectName: "attachments-recap-rows"
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: strip.shown ? stripModel.rows : []
            delegate: SessionAttachmentRow {
                width: parent ? parent.width : 0
                onTextToggled: attachmentId => stripModel.toggleText(attachmentId)
            }
        }
    }
}
