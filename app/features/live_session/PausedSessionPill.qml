import QtQuick
import QtQuick.Controls
import Rozi

// The paused session in place of the start button: an amber pill that resumes it and an end tile
// (the stop sheet). While the paused recording is still being closed the pill stands alone.
Item {
    id: root
    objectName: "pausedSessionPill"
    property LiveSessionControlsModel model
    property var dashboard: AppShell.dashboard
    property bool wide: false
    property bool hovering: false
    readonly property bool finalizing: model ? model.finalizing : false
    readonly property real pillHeight: wide ? 52 : 76
    implicitWidth: wide ? 200 : 72
    implicitHeight: wide || finalizing ? pillHeight : pillHeight + 8 + 44

    Rectangle {
        id: pill
        objectName: "pausedPill"
        width: root.wide && !root.finalizing ? root.width - 8 - 44 : root.width
        height: root.pillHeight
        radius: 10
        // Deep enough for the white label to read (5:1); the bright amber stays for icons.
        color: "#B45309"
        Grid {
            anchors.centerIn: parent
            columns: root.wide ? 2 : 1
            spacing: root.wide ? 10 : 4
            horizontalItemAlignment: Grid.AlignHCenter
            verticalItemAlignment: Grid.AlignVCenter
            Rectangle {
                width: 28; height: 28; radius: 14
                color: "#92400E"
                Text {
                    anchors.centerIn: parent
                    text: "\uE12E"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: "white"
                    opacity: root.hovering ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 150 } }
                }
                Text {
                    objectName: "pausedPillPlayIcon"
                    anchors.centerIn: parent
                    text: "\uE13C"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: "white"
                    opacity: root.hovering ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 150 } }
                }
            }
            Text {
                objectName: "pausedPillText"
                text: L10n.t.sessionPaused
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: root.wide ? 13 : 10
                font.weight: Font.DemiBold
                color: "white"
            }
        }
        HoverHandler {
            cursorShape: RoziStyle.clickCursor(true)
            onHoveredChanged: root.hovering = hovered
        }
        TapHandler { onTapped: pill.resume() }
        function resume() { if (root.dashboard) root.dashboard.startRozi() }
        // A button for the keyboard and readers too: Tab reaches it, Space, Return or Enter resume.
        activeFocusOnTab: true
        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) pill.resume() }
        Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) pill.resume() }
        Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) pill.resume() }
        Accessible.role: Accessible.Button
        Accessible.name: L10n.t.resumeSession
        Accessible.focusable: true
        Accessible.onPressAction: pill.resume()
        FocusFrame { objectName: "pausedPillFocusRing"; visible: pill.activeFocus; radius: pill.radius + 2 }
    }

    AbstractButton {
        id: endTile
        objectName: "pausedEndTile"
        visible: !root.finalizing
        x: root.wide ? pill.width + 8 : 0
        y: root.wide ? 0 : pill.height + 8
        width: root.wide ? 44 : root.width
        height: root.wide ? pill.height : 44
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 400
        ToolTip.text: L10n.t.endSession
        Accessible.name: L10n.t.endSession
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        onClicked: if (root.dashboard) root.dashboard.stopRozi()
        background: Rectangle {
            radius: 10
            color: ComponentTheme.dark ? "#3D3520" : "#FFF8E1"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            FocusFrame { objectName: "pausedEndTileFocusRing"; visible: endTile.visualFocus; radius: 12 }
        }
        // A stop icon: the bare square reads as a character the font lacks.
        contentItem: Text {
            text: "\uE083"  // circle-stop
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: ComponentTheme.dark ? "#F59E0B" : "#D97706"
        }
    }
}
