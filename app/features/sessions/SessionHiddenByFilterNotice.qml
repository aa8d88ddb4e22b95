import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "This session is hidden by the active filters." with "Clear filters", over the split layout's
// details while the open session is filtered out of the list.
Rectangle {
    id: notice
    // The TranscriptScreen controller.
    property var screen: null
    objectName: "sessionHiddenByFilterNotice"
    implicitHeight: noticeRow.implicitHeight + 16
    radius: 8
    color: ComponentTheme.dark ? "#14FFFFFF" : "#0A000000"
    border.width: 1
    border.color: ComponentTheme.cardBorder
    RowLayout {
        id: noticeRow
        anchors { fill: parent; margins: 8 }
        Text {
            text: "\uE29A"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.onSurfaceVariant
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.sessionsHiddenByFilterNotice
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            color: ComponentTheme.text
        }
        Button {
            flat: true
            text: L10n.t.sessionFilterEmptyResultClear
            onClicked: if (notice.screen) notice.screen.clearSessionFilters()
        }
    }
}
