import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The modal progress of a blocking operation; reads an AsyncProgressController.
Dialog {
    id: root
    objectName: "asyncProgressDialog"
    property var controller
    property string headline
    property bool canPop: false
    modal: true
    closePolicy: canPop ? Popup.CloseOnEscape : Popup.NoAutoClose
    padding: 24
    background: Rectangle { radius: 8; color: ComponentTheme.surfaceContainerHighest }
    contentItem: ColumnLayout {
        width: Math.min(420, implicitWidth)
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 68; height: 68; radius: 34
            color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.1)
            Text { anchors.centerIn: parent; text: "\uE296"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 36; color: ComponentTheme.accent; textFormat: Text.PlainText }
        }
        Text {
            Layout.topMargin: 24
            Layout.bottomMargin: 12
            Layout.alignment: Qt.AlignHCenter
            text: root.headline
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: 600
            color: ComponentTheme.text
        }
        Text {
            objectName: "asyncProgressStatus"
            visible: !!root.controller && root.controller.statusText.length > 0
            Layout.topMargin: 12
            Layout.alignment: Qt.AlignHCenter
            text: root.controller ? root.controller.statusText : ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            visible: !!root.controller && root.controller.etaText.length > 0
            Layout.topMargin: 8
            Layout.alignment: Qt.AlignHCenter
            text: root.controller ? root.controller.etaText : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        Item { Layout.preferredHeight: 20 }
        BusyIndicator {
            visible: !!root.controller && root.controller.indeterminate
            running: visible
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 40
        }
        ColumnLayout {
            visible: !(root.controller && root.controller.indeterminate)
            Layout.fillWidth: true
            spacing: 8
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 1
                value: root.controller ? root.controller.progress : 0
            }
            Text {
                objectName: "asyncProgressPercent"
                Layout.alignment: Qt.AlignHCenter
                text: (root.controller ? root.controller.percent : 0) + "%"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 500
                color: ComponentTheme.textSecondary
            }
        }
    }
}
