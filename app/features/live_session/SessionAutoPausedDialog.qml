import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Tells the user that auto-pause paused the session, with its time, and offers to end or resume
// it. The close button or a tap outside only closes it: the session stays paused.
ResponsiveDialog {
    id: root
    objectName: "sessionAutoPausedDialog"
    // When the session was paused, and the configured auto-pause minutes.
    property date pausedAt: new Date()
    property int minutes: 1
    signal resumeRequested()
    signal endRequested()
    // Closed without a choice.
    signal dismissed()
    property bool answered: false
    readonly property string pausedAtText: pausedAt.toLocaleTimeString(Qt.locale(L10n.localeName), Locale.ShortFormat)
    // Large text or little room stacks the buttons, End first.
    readonly property bool stacked: ComponentTheme.textScale * 14 > 20 || buttons.width < 300
    width: Math.min(400, parent ? parent.width - 32 : 400)
    height: Math.min(body.implicitHeight + 48, windowHeight - 48)

    onAboutToShow: answered = false
    onClosed: if (!answered) dismissed()

    function resume() { answered = true; close(); resumeRequested() }
    function end() { answered = true; close(); endRequested() }

    Flickable {
        width: root.width
        height: root.height
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: body
            x: 24; y: 24
            width: parent.width - 48
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "autoPausedTitle"
                    Layout.fillWidth: true
                    text: L10n.t.sessionAutoPausedTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.bold: true
                    wrapMode: Text.WordWrap
                    color: ComponentTheme.text
                }
                MiniIconButton {
                    objectName: "autoPausedClose"
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: root.close()
                }
            }
            Text {
                objectName: "autoPausedMessage"
                Layout.fillWidth: true
                text: L10n.m.get("sessionAutoPausedMessage", [root.minutes])
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Text {
                objectName: "autoPausedTime"
                Layout.fillWidth: true
                text: L10n.m.get("sessionAutoPausedTime", [root.pausedAtText])
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            GridLayout {
                id: buttons
                objectName: "autoPausedButtons"
                Layout.fillWidth: true
                Layout.topMargin: 8
                columns: root.stacked ? 1 : 2
                columnSpacing: 8
                rowSpacing: 8
                Button {
                    id: endButton
                    objectName: "autoPausedEndButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: L10n.t.endSession
                    onClicked: root.end()
                    contentItem: Text {
                        text: endButton.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 14
                        color: ComponentTheme.errorRed
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: ComponentTheme.errorRed
                    }
                }
                Button {
                    id: resumeButton
                    objectName: "autoPausedResumeButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: L10n.t.resumeSession
                    onClicked: root.resume()
                    contentItem: Text {
                        text: resumeButton.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 14
                        color: "white"
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 8
                        color: resumeButton.down ? Qt.darker(ComponentTheme.primary, 1.15) : ComponentTheme.primary
                    }
                }
            }
        }
    }
}
