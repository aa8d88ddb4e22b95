import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A labelled value of the account screen that can be selected and copied (the copy tooltip names
// the field); what is given as its children sits beside the label.
ColumnLayout {
    id: field
    property string label
    property string value
    default property alias besideLabel: labelRow.data
    spacing: 6
    RowLayout {
        id: labelRow
        spacing: 8
        Text {
            text: field.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: AppFrame.palette.roziTextSecondaryColor
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 8
        color: "transparent"
        border.color: AppFrame.palette.roziCardBorderColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 4
            spacing: 4
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                text: field.value
                textFormat: TextEdit.PlainText
                font.pixelSize: 14
                color: AppFrame.palette.roziTextColor
                clip: true
            }
            MiniIconButton {
                objectName: "copyButton"
                iconText: "\uE09E"
                tooltip: L10n.t.copy + " " + field.label
                onClicked: if (Accounts.accountSettings) Accounts.accountSettings.copyFieldValue(field.value)
            }
        }
    }
}
