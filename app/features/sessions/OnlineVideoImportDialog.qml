import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The online-video import entry: this build cannot read video sites, so the dialog says so.
ResponsiveDialog {
    id: dialog
    objectName: "onlineVideoImportDialog"
    RoziModal {
        headline: L10n.t.importOnlineVideo
        onDismissed: dialog.close()
        ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                objectName: "onlineVideoImportUnavailable"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: L10n.t.desktopDropImportUnavailable
                color: ComponentTheme.onSurfaceVariant
                font.pixelSize: 14
            }
            Button {
                objectName: "onlineVideoImportClose"
                Layout.alignment: Qt.AlignRight
                flat: true
                text: L10n.t.close
                onClicked: dialog.close()
            }
        }
    }
}
