import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One typed field for the date or the time of a date-time value (a session's start): Enter or
// leaving the field commits what was typed; an invalid entry keeps its text and shows an example;
// an empty one puts the current value back. Only the edited part changes.
ColumnLayout {
    id: root
    // "date" or "time"
    property string mode: "date"
    property date value
    property bool fieldEnabled: true
    property color fillColor: ComponentTheme.inputBackground
    property color borderColor: ComponentTheme.cardBorder
    // An icon-font character shown at the field's end.
    property string iconText
    // An app-language code; empty follows the app's language.
    property string languageCode
    readonly property alias model: field
    readonly property alias inputItem: input
    // A commit that changed the moment.
    signal valueCommitted(date value)
    spacing: 4

    EditableDateTimeFieldModel {
        id: field
        mode: root.mode === "time" ? EditableDateTimeFieldModel.Time : EditableDateTimeFieldModel.Date
        value: root.value
        languageCode: root.languageCode
        onValueCommitted: (committed) => root.valueCommitted(committed)
    }

    Rectangle {
        objectName: "dateTimeFieldDisabled"
        visible: !root.fieldEnabled
        Layout.fillWidth: true
        implicitHeight: 46
        radius: 8
        color: root.fillColor
        border.width: 1
        border.color: root.borderColor
        opacity: 0.45
        Text {
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            text: "—"
            textFormat: Text.PlainText
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Text {
            visible: root.iconText.length > 0
            anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
    }

    TextField {
        id: input
        objectName: "dateTimeFieldInput"
        Accessible.name: root.mode === "time" ? L10n.t.time : L10n.t.date
        visible: root.fieldEnabled
        Layout.fillWidth: true
        text: field.text
        placeholderText: field.hint
        placeholderTextColor: ComponentTheme.textSecondary
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 14
        color: ComponentTheme.text
        leftPadding: 12
        rightPadding: root.iconText.length > 0 ? 40 : 12
        topPadding: 14
        bottomPadding: 14
        onTextEdited: field.edit(text)
        onActiveFocusChanged: field.setFocused(activeFocus)
        // Enter commits and leaves the field, as a finished entry does.
        onAccepted: {
            field.submit()
            input.focus = false
        }
        background: Rectangle {
            radius: 8
            color: root.fillColor
            border.width: input.activeFocus || field.errorText.length > 0 ? 1.5 : 1
            border.color: field.errorText.length > 0 ? ComponentTheme.errorRed
                                                     : (input.activeFocus ? ComponentTheme.primary : root.borderColor)
        }
        Text {
            visible: root.iconText.length > 0
            anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
    }

    Text {
        objectName: "dateTimeFieldError"
        visible: root.fieldEnabled && field.errorText.length > 0
        Layout.fillWidth: true
        text: field.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 12
        color: ComponentTheme.errorRed
    }
}
