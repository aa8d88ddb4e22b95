import QtQuick
import QtQuick.Layouts
import Rozi

// What a running session will produce once it ends: a heading, a body and chips.
Rectangle {
    id: root
    objectName: "sessionLiveExpectationsCard"
    property string heading
    property string body
    property var chips: []
    implicitHeight: column.implicitHeight + 32
    implicitWidth: 320
    radius: 12
    color: ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.cardBorder
    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "\uE087"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.primary
            }
            Text {
                objectName: "expectationsHeading"
                Layout.fillWidth: true
                text: root.heading
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
        }
        Text {
            objectName: "expectationsBody"
            Layout.fillWidth: true
            text: root.body
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: root.chips
                delegate: Rectangle {
                    required property string modelData
                    width: chipText.implicitWidth + 20
                    height: chipText.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1)
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: parent.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.primary
                    }
                }
            }
        }
    }
}
