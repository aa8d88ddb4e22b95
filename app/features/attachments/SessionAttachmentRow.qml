import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One of a session's files or photos as its card lists it: the kind icon, the name and the detail
// line (in the error colour when it could not be read), retry and remove where the row offers
// them, and a photo stored here with, while the session is live on another device, whether its
// text reached the account, its preview, and its recognised text behind "Show text".
ColumnLayout {
    id: entry
    objectName: entry.modelData.isPhoto ? "attachment-row-" + entry.modelData.id : ""
    // A row of SessionAttachmentsCardModel.rows.
    required property var modelData
    // The session is live on another device.
    property bool showDelivery: false
    readonly property bool hasText: entry.modelData.isPhoto && String(entry.modelData.text || "").length > 0
    signal retryRequested(string attachmentId)
    signal removeRequested(string attachmentId, bool photo)
    signal textToggled(string attachmentId)
    spacing: 8
    RowLayout {
        objectName: (entry.modelData.isPhoto ? "attachment-header-" : "attachment-file-row-") + entry.modelData.id
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignTop
            text: entry.modelData.isPhoto ? "\uE0F6" : "\uE0CC"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.textSecondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: entry.modelData.name
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideMiddle
                color: ComponentTheme.text
            }
            Text {
                objectName: "attachment-detail-" + entry.modelData.id
                Layout.fillWidth: true
                text: entry.modelData.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: entry.modelData.isError ? ComponentTheme.errorRed : ComponentTheme.textSecondary
            }
        }
        MiniIconButton {
            objectName: "attachment-toggle-text-" + entry.modelData.id
            visible: entry.hasText
            width: 44
            height: 44
            iconText: entry.modelData.textShown ? "\uE070" : "\uE06D"
            tooltip: entry.modelData.textShown ? L10n.t.attachmentHideText : L10n.t.attachmentShowText
            onClicked: entry.textToggled(entry.modelData.id)
        }
        MiniIconButton {
            objectName: "attachment-retry-" + entry.modelData.id
            visible: entry.modelData.canRetry
            enabled: !entry.modelData.busy
            width: 44
            height: 44
            iconText: "\uE145"
            tooltip: L10n.t.attachmentRetry
            onClicked: entry.retryRequested(entry.modelData.id)
        }
        MiniIconButton {
            objectName: "attachment-remove-" + entry.modelData.id
            visible: entry.modelData.canRemove
            enabled: !entry.modelData.busy
            width: 44
            height: 44
            iconText: "\uE18E"
            tooltip: entry.modelData.isPhoto ? L10n.t.attachmentRemove : L10n.t.attachmentRemoveFile
            onClicked: entry.removeRequested(entry.modelData.id, entry.modelData.isPhoto)
        }
    }
    Text {
        objectName: "attachment-delivery-" + entry.modelData.id
        visible: entry.showDelivery && String(entry.modelData.delivery || "").length > 0
        Layout.fillWidth: true
        text: entry.modelData.delivery || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ComponentTheme.textSecondary
    }
    AttachmentPhotoView {
        objectName: "attachment-photo-" + entry.modelData.id
        visible: entry.modelData.isPhoto && entry.modelData.photoPath.length > 0
        Layout.fillWidth: true
        Layout.preferredHeight: 240
        path: visible ? entry.modelData.photoPath : ""
        displayName: entry.modelData.name
    }
    Rectangle {
        objectName: "attachment-extracted-text-" + entry.modelData.id
        visible: entry.hasText && entry.modelData.textShown === true
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(150 * ComponentTheme.textScale, photoText.implicitHeight + 16)
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: ComponentTheme.divider
        Flickable {
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            contentHeight: photoText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            TextEdit {
                id: photoText
                width: parent.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: entry.modelData.text || ""
                font.pixelSize: 14
                color: ComponentTheme.text
                TextLineHeight {
                    document: photoText.textDocument
                    factor: 1.4
                }
            }
        }
    }
}
