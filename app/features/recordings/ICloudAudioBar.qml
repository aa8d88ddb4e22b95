import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The strip a session's details show in place of the player while its recording is only in
// iCloud: "Recording available" with the file's size and a download button, or, while the
// download runs, its text above an indeterminate bar. The screen runs the download itself.
Rectangle {
    id: root
    objectName: "iCloudAudioBar"
    property real sizeBytes: 0
    property bool downloading: false
    signal downloadRequested()

    implicitWidth: 480
    implicitHeight: 64
    color: ComponentTheme.card

    Rectangle {
        objectName: "iCloudAudioBarBorder"
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: ComponentTheme.divider
    }

    RowLayout {
        objectName: "iCloudAudioBarReady"
        visible: !root.downloading
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        Text {
            text: "\uE088"  // cloud
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            color: ComponentTheme.primary
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Text {
                objectName: "iCloudAudioBarTitle"
                Layout.fillWidth: true
                text: L10n.t.iCloudRecordingAvailable
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.text
            }
            Text {
                objectName: "iCloudAudioBarSize"
                Layout.fillWidth: true
                text: SessionAudio.formattedSize(root.sizeBytes)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
        RoziPrimaryButton {
            objectName: "iCloudAudioBarDownload"
            Layout.alignment: Qt.AlignVCenter
            label: L10n.t.iCloudDownload
            iconText: "\uE0B2"  // download
            topPadding: 8
            bottomPadding: 8
            leftPadding: 14
            rightPadding: 14
            onClicked: root.downloadRequested()
        }
    }

    ColumnLayout {
        objectName: "iCloudAudioBarDownloading"
        visible: root.downloading
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        Item { Layout.fillHeight: true }
        Text {
            objectName: "iCloudAudioBarDownloadingText"
            Layout.fillWidth: true
            text: L10n.t.iCloudDownloading
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        ProgressBar {
            objectName: "iCloudAudioBarProgress"
            Layout.fillWidth: true
            indeterminate: true
        }
        Item { Layout.fillHeight: true }
    }
}
