import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The import and export category: the meeting history import from Granola and Krisp. Once an
// import has started the host closes the settings and shows the sessions page, where its progress is.
Item {
    id: root
    objectName: "importExportSettingsScreen"
    signal scrolled(real offset)
    signal importStarted()
    readonly property real pad: width >= 600 ? 24 : 16

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * root.pad
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: root.scrolled(contentY)
        ColumnLayout {
            id: column
            x: root.pad
            y: root.pad
            width: root.width - 2 * root.pad
            spacing: 24

            SettingsSectionCard {
                objectName: "meetingHistoryImportSection"
                Layout.fillWidth: true
                title: L10n.t.meetingHistoryImportTitle
                MeetingHistoryImportSheet {
                    Layout.fillWidth: true
                    // Apart from the section's title, as the other sections' tiles sit below their text.
                    Layout.topMargin: 12
                    compact: true
                    onStarted: root.importStarted()
                }
            }
        }
    }
}
