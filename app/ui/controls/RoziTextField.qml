import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A single- or multi-line text field with an optional label above it and the product's borders.
ColumnLayout {
    id: root
    property string label
    property string hintText
    property string iconText
    property alias text: input.text
    property bool obscureText: false
    property int maxLength: -1
    property int maxLines: 1
    property string errorText
    property bool fieldEnabled: true
    readonly property alias inputItem: input
    // The visibility toggle of a password field; reset whenever obscureText changes.
    property bool obscured: obscureText
    onObscureTextChanged: obscured = obscureText
    signal edited(string text)
    signal editingComplete()
    spacing: 8

    Text {
        visible: root.label.length > 0
        text: root.label
        textFormat: Text.PlainText
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 13
        color: ComponentTheme.textSecondary
    }
    TextField {
        id: input
        objectName: "roziTextFieldInput"
        Layout.fillWidth: true
        enabled: root.fieldEnabled
        placeholderText: root.hintText
        // Named by its label, else by its hint (which a typed text hides); the error is read after it.
        Accessible.name: root.label.length > 0 ? root.label : root.hintText
        Accessible.description: root.errorText
        placeholderTextColor: ComponentTheme.onSurfaceVariant
        echoMode: root.obscured ? TextInput.Password : TextInput.Normal
        maximumLength: root.maxLength > 0 ? root.maxLength : 32767
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 14
        color: ComponentTheme.text
        leftPadding: root.iconText.length > 0 ? 40 : 12
        rightPadding: root.obscureText ? 40 : 12
        topPadding: 14
        bottomPadding: 14
        onTextEdited: root.edited(text)
        onEditingFinished: root.editingComplete()
        background: Rectangle {
            radius: 8
            color: input.activeFocus ? (ComponentTheme.dark ? "#1FFFFFFF" : "#C7FFFFFF")
                                     : (ComponentTheme.dark ? "#14FFFFFF" : "#8CFFFFFF")
            border.width: root.errorText.length > 0 ? 1 : (input.activeFocus ? 1.5 : 1)
            border.color: root.errorText.length > 0 ? ComponentTheme.errorRed
                                                    : (input.activeFocus ? ComponentTheme.primary : ComponentTheme.cardBorder)
        }
        Text {
            visible: root.iconText.length > 0
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.onSurfaceVariant
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        PasswordVisibilityToggle {
            objectName: "roziTextFieldEye"
            visible: root.obscureText
            obscured: root.obscured
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            onToggled: root.obscured = !root.obscured
        }
    }
    Text {
        visible: root.errorText.length > 0
        text: root.errorText
        textFormat: Text.PlainText
        color: ComponentTheme.errorRed
        font.pixelSize: 12
    }
}
