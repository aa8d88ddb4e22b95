import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The stop sheet of the live session: end or pause it, resume it when it is paused, or delete it
// with two presses. Opens when the session controller asks for it.
ResponsiveDialog {
    id: root
    objectName: "sessionStopSheet"
    adaptive: true
    property var session: AppShell.session
    readonly property bool paused: session ? session.paused : false

    Connections {
        target: root.session
        ignoreUnknownSignals: true
        function onStopDialogRequested() { root.open() }
    }

    RoziModal {
        headline: L10n.t.endSessionControls
        bodyPadding: 24
        size: RoziModalSize.small
        onDismissed: root.close()
        ColumnLayout {
            width: parent.width
            spacing: 16
            Rectangle {
                objectName: "sessionStopStatusBadge"
                Layout.alignment: Qt.AlignHCenter
                width: 56; height: 56; radius: 28
                readonly property color tone: root.paused ? "#F59E0B" : "#0F8923"
                color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
                Text {
                    anchors.centerIn: parent
                    text: root.paused ? "\uE12E" : "\uE55A"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 24
                    color: parent.tone
                }
            }
            Text {
                Layout.fillWidth: true
                text: L10n.t.endSessionConfirmation
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            RoziPrimaryButton {
                objectName: "stopSheetResumeButton"
                visible: root.paused
                Layout.fillWidth: true
                label: L10n.t.resumeSession
                onClicked: {
                    root.close()
                    root.session.resumeFromSheet()
                }
            }
            RoziPrimaryButton {
                objectName: "stopSheetEndButton"
                Layout.fillWidth: true
                label: L10n.t.endSession
                onClicked: {
                    root.close()
                    root.session.endSessionWithDialog()
                }
            }
            RoziPrimaryButton {
                objectName: "stopSheetPauseButton"
                visible: !root.paused
                Layout.fillWidth: true
                label: L10n.t.pauseSession
                onClicked: {
                    root.close()
                    root.session.pauseFromSheet()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: ComponentTheme.dark ? "#1FFFFFFF" : "#1F000000"
            }
            AbstractButton {
                id: deleteButton
                objectName: "stopSheetDeleteButton"
                readonly property bool armed: root.session ? root.session.deleteConfirmationArmed : false
                Layout.fillWidth: true
                topPadding: 12
                bottomPadding: 12
                text: armed ? L10n.t.pressAgainToDeleteSessionPrompt : L10n.t.deleteSession
                Accessible.name: text
                HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: deleteButton.armed ? ComponentTheme.errorRed : Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.3)
                }
                contentItem: Text {
                    text: deleteButton.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 14
                    font.weight: 500
                    color: ComponentTheme.errorRed
                }
                onClicked: {
                    // The first press only arms the button; the second closes the sheet and deletes.
                    if (armed) root.close()
                    root.session.deleteFromSheet()
                }
            }
        }
    }
}
