import QtQuick
import QtQuick.Layouts
import Rozi

// Shown above a cloud provider's settings: with their own key the user is the data controller.
Rectangle {
    id: root
    objectName: "byokDataControllerNotice"
    property string providerName: "this provider"
    radius: 10
    color: ComponentTheme.dark ? "#1A2A3D" : "#EAF3FF"
    border.width: 1
    border.color: ComponentTheme.dark ? "#2C4A6E" : "#C9DDF7"
    implicitHeight: body.implicitHeight + 28

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        RowLayout {
            spacing: 8
            Text {
                text: "\uE0F9"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                color: ComponentTheme.primary
            }
            Text {
                text: "Using Your Own API Key"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Bold
                color: ComponentTheme.text
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "By using your own API key for " + root.providerName
                  + ", you are acting as the data controller and are responsible for:"
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        Repeater {
            model: ["Ensuring adequate data protection with this provider",
                    "Reviewing their privacy policy and terms of service",
                    "Managing any required data processing agreements"]
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                text: "• " + modelData
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: ComponentTheme.text
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Rozi does not control how " + root.providerName + " processes your data."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.italic: true
            color: ComponentTheme.textSecondary
        }
    }
}
