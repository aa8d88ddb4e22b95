import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The running import of any kind as a card on the sessions list: its title, status, an optional
// detail line, a progress bar and Cancel, or the failure while the import gate keeps it. Thin over
// ImportProgressTileModel; it takes no space while no import runs.
Item {
    id: root
    property alias model: tile
    readonly property bool shown: tile.shown

    implicitHeight: shown ? card.implicitHeight : 0
    visible: shown

    ImportProgressTileModel { id: tile }

    Rectangle {
        id: card
        objectName: "import-processing-indicator"
        width: parent.width
        implicitHeight: row.implicitHeight + 32
        radius: 16
        color: ComponentTheme.card
        border.width: 1
        border.color: tile.failed ? ComponentTheme.errorRed : ComponentTheme.primary

        RowLayout {
            id: row
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 12

            Item {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                BusyIndicator {
                    anchors.fill: parent
                    visible: !tile.failed
                    running: !tile.failed && root.shown
                }
                Text {
                    objectName: "import-processing-failure-icon"
                    anchors.centerIn: parent
                    visible: tile.failed
                    text: "\uE077"  // circle-alert
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.errorRed
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "import-processing-title"
                    Layout.fillWidth: true
                    text: tile.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    color: ComponentTheme.text
                }
                Text {
                    objectName: "import-processing-status"
                    Layout.fillWidth: true
                    text: tile.status
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: tile.failed ? ComponentTheme.errorRed : ComponentTheme.textSecondary
                }
                Text {
                    objectName: "import-processing-detail"
                    Layout.fillWidth: true
                    visible: tile.detail.length > 0
                    text: tile.detail
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
                ProgressBar {
                    objectName: "import-processing-progress"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    visible: tile.showBar
                    from: 0
                    to: 1
                    value: tile.progress
                    indeterminate: tile.indeterminate
                }
            }

            Button {
                objectName: "import-processing-cancel"
                Layout.alignment: Qt.AlignVCenter
                visible: tile.showCancel
                enabled: tile.cancelEnabled
                flat: true
                text: L10n.t.cancel
                onClicked: tile.cancel()
            }
        }
    }
}
