import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The end-progress dialog: up while the session controller ends a session from the stop sheet,
// showing the stop's step and the progress of the final audio processing.
ResponsiveDialog {
    id: root
    objectName: "sessionEndProgressDialog"
    property var session: AppShell.session
    readonly property bool ending: session ? session.isEndingWithDialog : false
    barrierDismissible: false
    onEndingChanged: ending ? open() : close()

    RoziModal {
        headline: L10n.t.sessionEndProgress
        size: RoziModalSize.small
        closeEnabled: false
        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: L10n.t.sessionEndProgressMessage
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Text {
                objectName: "sessionEndStep"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.session ? root.session.endSessionStep : ""
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: root.ending
                implicitWidth: 40
                implicitHeight: 40
            }
        }
    }
}
