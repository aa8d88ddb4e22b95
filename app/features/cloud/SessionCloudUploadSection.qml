import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Offers to upload a session that exists only on this device. Empty unless cloud sync is on, the
// session may not go up yet and the earlier sessions upload finds it eligible; the model decides.
Item {
    id: root
    objectName: "sessionCloudUploadSection"
    property alias localId: section.localId
    property alias firestoreId: section.firestoreId
    property alias uploadAllowed: section.uploadAllowed
    property alias followsSelectedSession: section.followsSelectedSession
    readonly property alias model: section
    visible: section.shown
    implicitWidth: column.implicitWidth
    implicitHeight: section.shown ? column.implicitHeight + 16 : 0

    SessionCloudUploadSectionModel { id: section }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 8
        Text {
            Layout.fillWidth: true
            text: L10n.t.sessionCloudUploadExplanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        AbstractButton {
            id: action
            objectName: "session-cloud-upload-action"
            enabled: !section.uploading
            hoverEnabled: true
            leftPadding: 16
            rightPadding: 16
            topPadding: 10
            bottomPadding: 10
            text: section.uploading ? L10n.t.sessionCloudUploadProgress : L10n.t.sessionCloudUploadAction
            Accessible.name: text
            HoverHandler { cursorShape: RoziStyle.clickCursor(action.enabled) }
            background: Rectangle {
                radius: 8
                color: action.hovered && action.enabled ? (ComponentTheme.dark ? "#14FFFFFF" : "#0A000000") : "transparent"
                border.width: 1
                border.color: action.enabled ? ComponentTheme.accent : ComponentTheme.divider
            }
            contentItem: Text {
                text: action.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 500
                color: action.enabled ? ComponentTheme.accentText : ComponentTheme.textSecondary
            }
            onClicked: section.upload()
        }
        Text {
            objectName: "sessionCloudUploadFailure"
            Layout.fillWidth: true
            visible: section.failed
            text: L10n.t.sessionCloudUploadFailure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ComponentTheme.errorRed
        }
    }
}
