import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The meeting history import: a card for Granola above one for Krisp while the connections load
// ("Preparing..." until then). Thin over MeetingHistoryImportSheetModel, one sheet session per
// instance; `started` tells the host that an import began.
ColumnLayout {
    id: root
    objectName: "meetingHistoryImportSheet"
    property bool compact: false
    property alias model: sheet
    signal started()
    spacing: 16

    MeetingHistoryImportSheetModel {
        id: sheet
        onStarted: root.started()
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        visible: sheet.available && !sheet.loaded
        spacing: 8
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            running: parent.visible
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: L10n.t.preparing
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The cards stand in a list view as tall as its content: this layout holds only the view, so
    // it never reads a card freed when a card changes (each change gives both cards anew).
    ListView {
        objectName: "meetingSourceCards"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: root.spacing
        model: sheet.available && sheet.loaded ? [sheet.granola, sheet.krisp] : []
        delegate: MeetingSourceConnectCard {
            required property var modelData
            objectName: "meetingSourceCard-" + modelData.source
            width: parent ? parent.width : 0
            card: modelData
            compact: root.compact
            onPrimaryPressed: sheet.primary(modelData.source)
            onCancelPressed: sheet.cancel(modelData.source)
            onDisconnectPressed: sheet.disconnect(modelData.source)
        }
    }
}
