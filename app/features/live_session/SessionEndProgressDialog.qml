import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The end-progress dialog: up while the session controller ends a session from the stop sheet,
// showing the stop's step and the progress of the final audio processing; or, with its own title
// and message and no step line, while a finished session is processed again.
ResponsiveDialog {
    id: root
    objectName: "sessionEndProgressDialog"
    property var session: AppShell.session
    readonly property bool ending: session ? session.isEndingWithDialog : false
    readonly property string plainTitle: session ? session.progressDialogTitle : ""
    readonly property bool shown: ending || plainTitle.length > 0
    barrierDismissible: false
    onShownChanged: shown ? open() : close()
    // Built while an end is already under way, it opens at once.
    Component.onCompleted: if (shown) open()

    RoziModal {
        headline: root.ending || root.plainTitle.length === 0 ? L10n.t.sessionEndProgress : root.plainTitle
        size: RoziModalSize.small
        closeEnabled: false
        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: root.ending || root.plainTitle.length === 0 ? L10n.t.sessionEndProgressMessage : root.session.progressDialogMessage
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Text {
                objectName: "sessionEndStep"
                Layout.fillWidth: true
                visible: root.ending && text.length > 0
                text: root.session ? root.session.endSessionStep : ""
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: root.shown
                implicitWidth: 40
                implicitHeight: 40
            }
        }
    }
}
