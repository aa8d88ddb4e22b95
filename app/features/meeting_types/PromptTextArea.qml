import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A filled, outlined multi-line field for a prompt: up to 3 lines visible, at most 1000
// characters with a counter, Enter starts a new line; the error text sits under it.
ColumnLayout {
    id: root
    spacing: 4
    property alias text: area.text
    property string hintText
    property string errorText
    readonly property int maxLength: 1000
    readonly property alias inputItem: area

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(area.implicitHeight, 3 * area.font.pixelSize * 1.4 + area.topPadding + area.bottomPadding)
        TextArea {
            id: area
            objectName: "promptTextArea"
            textFormat: TextEdit.PlainText
            placeholderText: root.hintText
            wrapMode: TextEdit.Wrap
            font.pixelSize: 14
            color: ComponentTheme.text
            placeholderTextColor: ComponentTheme.textSecondary
            background: Rectangle {
                radius: 8
                color: ComponentTheme.inputBackground
                border.width: 1
                border.color: root.errorText.length > 0 ? ComponentTheme.errorRed
                              : area.activeFocus ? ComponentTheme.focusAccent : ComponentTheme.outline
            }
            // The counter's limit: longer input is cut back to the limit.
            onTextChanged: if (length > root.maxLength) remove(root.maxLength, length)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "promptTextError"
            Layout.fillWidth: true
            visible: root.errorText.length > 0
            text: root.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ComponentTheme.errorRed
        }
        Item { Layout.fillWidth: true; visible: root.errorText.length === 0 }
        Text {
            objectName: "promptTextCounter"
            text: area.length + "/" + root.maxLength
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ComponentTheme.textSecondary
        }
    }
}
