import QtQuick
import QtQuick.Layouts
import Rozi

// A session whose processing did not complete: a title, a message and, when an action is given,
// a filled button with its label.
Rectangle {
    id: root
    objectName: "sessionRecoveryCard"
    property string title
    property string message
    property string actionLabel
    // A function run by the button; none shows no button.
    property var action: null
    readonly property bool hasAction: typeof action === "function"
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
                text: "\uE1F5"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.primary
            }
            Text {
                objectName: "recoveryTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
        }
        Text {
            objectName: "recoveryMessage"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        RoziPrimaryButton {
            objectName: "recoveryAction"
            visible: root.hasAction
            Layout.topMargin: 4
            label: root.actionLabel
            onClicked: root.action()
        }
    }
}
