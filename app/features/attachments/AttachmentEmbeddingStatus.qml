import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Smarter file context under a parent's files: one status line (with a spinner while the files are
// being prepared), the download card of the search model, or the live-search line once the files
// are covered; nothing while the parent has no searchable files or the device cannot embed.
ColumnLayout {
    id: root
    objectName: "attachment-semantic-status"
    // An AttachmentParentKind: 0 context, 1 session, 2 topic.
    property int parentKind: 0
    property string parentId: ""
    property bool filesPending: false
    property bool hasSearchableFiles: false
    readonly property alias statusModel: statusModel
    readonly property string form: statusModel.inlineForm
    visible: form.length > 0 && (form !== "ready" || statusModel.liveLine)
    spacing: 8

    EmbeddingStatusModel {
        id: statusModel
        deviceView: false
        parentKind: root.parentKind
        parentId: root.parentId
        filesPending: root.filesPending
        hasSearchableFiles: root.hasSearchableFiles
    }

    // The status line.
    RowLayout {
        visible: root.form === "status"
        Layout.fillWidth: true
        spacing: 8
        BusyIndicator {
            objectName: "attachment-context-preparing"
            visible: statusModel.preparing
            running: visible
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            id: statusLine
            Layout.fillWidth: true
            text: statusModel.inlineText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
            Accessible.name: statusModel.inlineTitle
            HoverHandler { id: statusHover }
            ToolTip.visible: statusHover.hovered && statusModel.inlineTitle !== text
            ToolTip.text: statusModel.inlineTitle
        }
    }
    Button {
        objectName: "attachment-semantic-settings"
        visible: root.form === "status" && !statusModel.preparing
        flat: true
        implicitHeight: 44
        implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
        text: L10n.t.openSettings
        onClicked: AppShell.openSettings(3)  // Speech & AI
    }

    // The download card.
    Rectangle {
        objectName: "attachment-context-download-card"
        visible: root.form === "card"
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 10
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        ColumnLayout {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 6
            RowLayout {
                spacing: 8
                Text {
                    text: statusModel.waiting ? "\uE193" : statusModel.failed ? "\uE193" : "\uE19E"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: statusModel.failed ? ComponentTheme.errorRed : ComponentTheme.textSecondary
                }
                Text {
                    text: L10n.t.attachmentSemanticTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
            }
            Text {
                objectName: "attachment-context-download-text"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
                text: statusModel.waiting ? L10n.t.attachmentContextWaitingUnmetered
                    : statusModel.transferring ? L10n.m.get("attachmentContextDownloadingProgress",
                                                            [Math.round(statusModel.progress * 100) + "%", statusModel.sizeMb])
                    : statusModel.failed ? statusModel.failureText
                    : L10n.t.attachmentContextBenefit
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: ComponentTheme.textSecondary
                text: statusModel.waiting ? L10n.t.attachmentContextDeviceDownloadOnce : L10n.t.attachmentContextDeviceDownload
            }
            ProgressBar {
                visible: statusModel.transferring
                Layout.fillWidth: true
                value: statusModel.progress
                Accessible.name: L10n.t.attachmentSemanticDownloading
            }
            Button {
                objectName: "attachment-semantic-download"
                visible: !statusModel.transferring && statusModel.offerDownload
                text: statusModel.waiting ? L10n.m.get("attachmentContextDownloadNow", [statusModel.sizeMb])
                    : statusModel.failed ? L10n.m.get("attachmentSemanticRetryDownload", [statusModel.sizeMb])
                    : L10n.m.get("attachmentSemanticDownload", [statusModel.sizeMb])
                onClicked: statusModel.download()
            }
        }
    }

    // Covered: the live-search line.
    Text {
        objectName: "attachment-live-qualification"
        textFormat: Text.PlainText
        visible: root.form === "ready" && statusModel.liveLine
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ComponentTheme.textSecondary
        text: L10n.t.attachmentSemanticLiveYes
    }
}
