import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The API key of a cloud speech service: a masked field (a saved key is never revealed), the link
// to the provider's key page and the connection test.
ColumnLayout {
    id: root
    objectName: "speechApiKeyField"
    property string keyText
    property bool showKey: false
    property bool revealAllowed: true
    property bool testing: false
    signal keyEdited(string text)
    signal showKeyToggled(bool show)
    signal testRequested()
    signal getKeyRequested()
    readonly property alias input: field
    spacing: 8

    Button {
        objectName: "speechApiKeyGetKey"
        Layout.alignment: Qt.AlignRight
        flat: true
        text: "Get API Key"
        contentItem: Text {
            text: parent.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: 600
            color: ComponentTheme.primary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: root.getKeyRequested()
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: "API Key"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            TextField {
                id: field
                objectName: "speechApiKeyInput"
                Layout.fillWidth: true
                text: root.keyText
                placeholderText: "Enter your API key"
                echoMode: root.showKey && root.revealAllowed ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                font.pixelSize: 14
                color: ComponentTheme.text
                rightPadding: 40
                topPadding: 12
                bottomPadding: 12
                onTextEdited: root.keyEdited(text)
                background: Rectangle {
                    radius: 8
                    color: ComponentTheme.inputBackground
                    border.width: field.activeFocus ? 1.5 : 1
                    border.color: field.activeFocus ? ComponentTheme.primary : ComponentTheme.cardBorder
                }
                AbstractButton {
                    id: eye
                    objectName: "speechApiKeyEye"
                    visible: root.revealAllowed
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 32
                    implicitHeight: 32
                    Accessible.name: root.showKey ? "Hide API key" : "Show API key"
                    contentItem: Text {
                        text: root.showKey ? "\uE0BB" : "\uE0BA"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: root.showKeyToggled(!root.showKey)
                }
            }
        }
        Button {
            objectName: "speechApiKeyTest"
            Layout.alignment: Qt.AlignBottom
            implicitHeight: 48
            enabled: !root.testing && root.keyText.length > 0
            text: root.testing ? "Testing..." : "Test"
            BusyIndicator {
                visible: root.testing
                running: root.testing
                width: 16
                height: 16
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
            }
            onClicked: root.testRequested()
        }
    }
}
