import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The release notes of the installed version: a header with a close button and one card.
ResponsiveDialog {
    id: root
    objectName: "whatsNewDialog"
    property alias versionNotes: model.versionNotes
    property alias currentAppVersion: model.currentAppVersion
    barrierDismissible: true

    WhatsNewModel { id: model }

    ColumnLayout {
        width: parent ? parent.width : 400
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 12
            Layout.topMargin: 16
            Text {
                objectName: "whatsNewTitle"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: model.title
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.bold: true
                color: ComponentTheme.text
                wrapMode: Text.Wrap
            }
            MiniIconButton {
                iconText: "\uE1B2"
                tooltip: L10n.t.close
                onClicked: root.close()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            height: 1
            color: Qt.rgba(ComponentTheme.outline.r, ComponentTheme.outline.g, ComponentTheme.outline.b, 0.3)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 24
            implicitHeight: card.implicitHeight + 40
            radius: 12
            color: ComponentTheme.surfaceContainerHighest
            border.width: 1
            border.color: Qt.rgba(ComponentTheme.outline.r, ComponentTheme.outline.g, ComponentTheme.outline.b, 0.15)
            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 20
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "whatsNewVersion"
                        Layout.fillWidth: true
                        text: model.versionText
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.bold: true
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "whatsNewDate"
                        visible: model.dateText.length > 0
                        text: model.dateText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
                // Through the safe Markdown fill: HTML in the notes stays text and nothing is loaded.
                SessionArtifactMarkdownBody {
                    objectName: "whatsNewMessage"
                    Layout.fillWidth: true
                    markdown: model.markdown
                }
                Text {
                    objectName: "whatsNewAction"
                    visible: model.hasAction
                    Layout.topMargin: 4
                    text: model.actionText
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 500
                    color: ComponentTheme.accentText
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: model.openAction()
                    }
                }
            }
        }
    }
}
