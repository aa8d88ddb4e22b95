import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The offer of a better on-device speech model after a meeting: what it improves and how large the
// download is. "Download model" answers "download", "Don't ask again" answers "never"; the close
// button answers nothing.
Item {
    id: root
    objectName: "modelUpgradePromptDialog"
    property string model: "whisperLarge"   // or "nemotronMultilingual"
    property bool showClose: true
    signal answered(string answer)
    readonly property bool whisper: model === "whisperLarge"
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0; color: ComponentTheme.dark ? "#3A2A12" : "#FFF3DC" }
                GradientStop { position: 1; color: ComponentTheme.surface }
            }
            ColumnLayout {
                id: header
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 48
                    height: 48
                    radius: 24
                    color: ComponentTheme.dark ? "#5A3F12" : "#FFE2A8"
                    Text {
                        anchors.centerIn: parent
                        text: "\uE55A"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 22
                        color: "#D98A00"
                    }
                }
                Text {
                    objectName: "modelUpgradePromptTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.whisper ? L10n.t.whisperLargePromptTitle : L10n.t.nemotronPromptTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: 600
                    color: ComponentTheme.text
                }
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.whisper ? L10n.t.whisperLargePromptBody : L10n.t.nemotronPromptBody
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: sizeRow.implicitHeight + 20
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            RowLayout {
                id: sizeRow
                anchors.centerIn: parent
                spacing: 8
                Text {
                    text: "\uE0B2"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "modelUpgradePromptSize"
                    text: root.whisper ? L10n.t.whisperLargePromptSize : L10n.t.nemotronPromptSize
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
            }
        }
        RoziPrimaryButton {
            objectName: "modelUpgradePromptDownload"
            Layout.fillWidth: true
            label: L10n.t.nemotronPromptDownload
            onClicked: root.answered("download")
        }
        Button {
            objectName: "modelUpgradePromptNever"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: L10n.t.nemotronPromptDismiss
            onClicked: root.answered("never")
        }
    }
    MiniIconButton {
        objectName: "modelUpgradePromptClose"
        visible: root.showClose
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        iconText: "\uE1B2"
        tooltip: "Close"
        onClicked: root.answered("")
    }
}
