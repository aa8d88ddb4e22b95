import QtQuick
import QtQuick.Controls
import Rozi

// The one control of the main window that starts a session and, while one exists, stands for it:
// a spinner while it starts or resumes, the live or paused state while it runs, else Start.
// A press goes to the dashboard's start or stop action; a long press is the quick start.
Item {
    id: root
    objectName: "sessionActionControl"
    property var dashboard: AppShell.dashboard
    property var session: AppShell.session
    // The live session's state (its press decision reads the audio's finalising state too).
    property LiveSessionControlsModel model: null
    // Full width in the expanded sidebar; narrow on the rail.
    property bool wide: false
    readonly property bool active: session ? session.active : false
    readonly property bool paused: session ? session.paused : false
    readonly property bool busy: session ? (session.initializing || session.resuming) : false
    // The same height busy or not, so the rail does not jump while a session starts.
    implicitHeight: button.implicitHeight
    implicitWidth: wide ? 200 : 72

    function press() {
        if (!dashboard) return
        if (model ? model.pressStarts : !active) dashboard.startRozi()
        else dashboard.stopRozi()
    }

    // The starting tile is made only while a session starts or resumes.
    Loader {
        anchors.fill: parent
        active: root.busy
        sourceComponent: Component {
            Rectangle {
                objectName: "sessionStartingBlock"
                radius: 8
                color: "#E26515"
                // The spinner beside (wide) or above (rail) what is happening, so the tile never reads as blank.
                Grid {
                    anchors.centerIn: parent
                    columns: root.wide ? 2 : 1
                    spacing: root.wide ? 8 : 4
                    horizontalItemAlignment: Grid.AlignHCenter
                    verticalItemAlignment: Grid.AlignVCenter
                    BusyIndicator {
                        objectName: "sessionStartingSpinner"
                        width: 20; height: 20
                        padding: 0
                        running: true
                        palette.dark: "white"
                    }
                    Text {
                        objectName: "sessionStartingLabel"
                        width: Math.min(implicitWidth, root.width - 8)
                        text: root.session && root.session.resuming ? L10n.t.sessionResuming : L10n.t.sessionStarting
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        color: "white"
                        font.family: "Onest"
                        font.pixelSize: root.wide ? 13 : 10
                        font.weight: root.wide ? Font.DemiBold : Font.Medium
                    }
                }
            }
        }
    }

    Button {
        id: button
        objectName: "startSessionButton"
        visible: !root.busy
        width: root.width
        readonly property string stateText: root.active ? (root.paused ? L10n.t.sessionStatusPaused : L10n.t.currentSession) : L10n.t.startSession
        text: stateText
        leftPadding: 8; rightPadding: 8
        topPadding: root.wide ? 14 : 22
        bottomPadding: root.wide ? 14 : 22
        hoverEnabled: true
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        onClicked: root.press()
        onPressAndHold: if (AppShell.startSheet) AppShell.startSheet.quickStart()
        Accessible.name: text
        contentItem: Text {
            // The control's content width, bound so that the wrapped label is laid out once, at the
            // width the control then gives it.
            width: button.availableWidth
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            color: "white"
            font.family: "Onest"
            font.letterSpacing: 0.25
            font.pixelSize: root.wide ? 13 : 10
            font.weight: root.wide ? Font.DemiBold : Font.Medium
        }
        background: Rectangle {
            radius: 8
            // Deep shades, so that the white label reads at 4.5:1 or more.
            color: root.active ? (root.paused ? "#B45309" : "#00801A")
                               : (button.down ? "#8F3C09" : (button.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill))
        }
    }
}
