import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The card of a session whose finalization still runs, under a slow repeating glint.
Item {
    id: root
    objectName: "sessionProcessingIndicator"
    property string title
    property string subtitle
    readonly property string shownTitle: title.length > 0 ? title : L10n.t.processingEllipsis
    implicitHeight: card.implicitHeight
    implicitWidth: 320
    GlintSweep {
        anchors.fill: parent
        repeat: true
        duration: 4200
        radius: 12
        glintColor: ComponentTheme.text
        Rectangle {
            id: card
            width: root.width
            implicitHeight: row.implicitHeight + 24
            height: implicitHeight
            radius: 12
            color: ComponentTheme.card
            border.width: 1
            border.color: ComponentTheme.cardBorder
            RowLayout {
                id: row
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                spacing: 12
                Text {
                    text: "\uE145"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "processingTitle"
                        Layout.fillWidth: true
                        text: root.shownTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "processingSubtitle"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: root.subtitle
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        elide: Text.ElideRight
                        color: Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.6)
                    }
                }
                BusyIndicator {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    running: root.visible
                }
            }
        }
    }
}
