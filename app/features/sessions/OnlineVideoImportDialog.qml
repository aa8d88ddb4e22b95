import QtQuick
import QtQuick.Controls
import Rozi

// The online-video import entry: this build cannot read video sites, so the dialog says so.
ResponsiveDialog {
    id: dialog
    objectName: "onlineVideoImportDialog"
    RoziModal {
        headline: L10n.t.importOnlineVideo
        bodyPadding: 24
        onDismissed: dialog.close()
        Text {
            objectName: "onlineVideoImportUnavailable"
            width: parent.width
            wrapMode: Text.WordWrap
            text: L10n.t.desktopDropImportUnavailable
            textFormat: Text.PlainText
            color: ComponentTheme.onSurfaceVariant
            font.pixelSize: 14
        }
    }
}
