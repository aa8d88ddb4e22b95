import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Asked by a start that found the user's session live on another device: end that session and
// start here, or call the start off. A tap outside does not close it; Escape, the close button and
// Cancel all call the start off.
ResponsiveDialog {
    id: root
    objectName: "sessionConflictDialog"
    property var session: AppShell.session
    readonly property string deviceType: session ? session.sessionConflictDevice : ""
    readonly property string headline: "Active Session Detected"
    readonly property string message: "A session is currently active on " + root.deviceType
                                      + ". Would you like to end it and start a new session here?"
    barrierDismissible: false
    closePolicy: Popup.CloseOnEscape

    onDeviceTypeChanged: if (deviceType !== "") open(); else close()
    // A question asked before this dialog was built still shows.
    Component.onCompleted: if (deviceType !== "") open()
    onOpened: cancelButton.forceActiveFocus()
    // Closed in any way but "End & Start Here" while the question is open: the start is called off.
    onClosed: if (root.session && root.session.sessionConflictDevice !== "") root.session.answerSessionConflict(false)

    RoziModal {
        headline: root.headline
        size: RoziModalSize.small
        onDismissed: root.close()
        Accessible.role: Accessible.Dialog
        Accessible.name: root.headline
        Accessible.description: root.message
        ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                objectName: "sessionConflictMessage"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 24
                Layout.bottomMargin: 16
                spacing: 8
                Button {
                    id: cancelButton
                    objectName: "sessionConflictCancel"
                    flat: true
                    text: "Cancel"
                    Accessible.name: text
                    KeyNavigation.right: endButton
                    KeyNavigation.tab: endButton
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.close()
                }
                Button {
                    id: endButton
                    objectName: "sessionConflictEndAndStart"
                    // Shown by the label below, not as the button's text: a button's text makes its
                    // "&" a mnemonic, and Alt+Space would end the other device's session.
                    readonly property string label: "End & Start Here"
                    Accessible.name: label
                    KeyNavigation.left: cancelButton
                    KeyNavigation.tab: cancelButton
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: if (root.session) root.session.answerSessionConflict(true)
                    contentItem: Text {
                        text: endButton.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.errorRed
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
