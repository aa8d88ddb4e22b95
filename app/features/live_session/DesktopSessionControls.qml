import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The live session's controls in place of the start button: a level tile that opens the
// microphone chooser, a mute tile and the end button ("Listening"); a wearable session shows one
// OMI tile instead of the level and mute tiles. `wide` in the expanded sidebar (one row), else a
// column for the narrow rail.
Item {
    id: root
    objectName: "desktopSessionControls"
    property LiveSessionControlsModel model
    property var dashboard: AppShell.dashboard
    property bool wide: false
    property bool hovering: false
    readonly property bool overlayOpen: devicePopup.opened
    readonly property bool omi: model ? model.omi : false
    readonly property bool muted: model ? model.muted : false
    readonly property color liveFill: ComponentTheme.dark ? "#234D30" : "#D6F2DC"
    readonly property color liveInk: ComponentTheme.dark ? "#9FE5B0" : "#005E10"
    readonly property color mutedFill: ComponentTheme.dark ? "#4A2020" : "#FDECEC"
    readonly property color mutedInk: ComponentTheme.dark ? "#FF8A80" : "#B42318"
    readonly property real tileSize: wide ? 44 : Math.max(0, (width - 4) / 2)
    implicitWidth: wide ? 200 : 72
    implicitHeight: wide ? 44 : tiles.height + 4 + endButton.height

    function toggleDeviceOverlay() {
        if (devicePopup.opened) { devicePopup.close(); return }
        if (!root.model) return
        root.model.refreshDevices()
        devicePopup.open()
    }

    Item {
        id: tiles
        objectName: "sessionControlTiles"
        width: root.wide ? (root.omi ? 92 : 44 * 2 + 4) : root.width
        height: root.wide ? 44 : (root.omi ? root.width / 2.2 : root.tileSize)

        Rectangle {
            id: omiTile
            objectName: "omiTile"
            visible: root.omi
            anchors.fill: parent
            radius: 8
            color: root.liveFill
            Row {
                anchors.centerIn: parent
                spacing: 4
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uE1AD"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: root.liveInk
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "OMI"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.liveInk
                }
            }
        }

        Rectangle {
            id: waveTile
            objectName: "levelTile"
            visible: !root.omi
            width: root.wide ? 44 : root.tileSize
            height: width
            radius: 8
            color: root.liveFill
            readonly property bool showCaret: root.hovering || root.overlayOpen || activeFocus
            // A reader's button that opens the microphone choice; Tab reaches it and Space or
            // Enter opens it as a tap does.
            activeFocusOnTab: true
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: L10n.t.microphone
            Accessible.focusable: true
            Accessible.onPressAction: root.toggleDeviceOverlay()
            Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.toggleDeviceOverlay() }
            Keys.onReturnPressed: root.toggleDeviceOverlay()
            Keys.onEnterPressed: root.toggleDeviceOverlay()
            FocusFrame { visible: waveTile.activeFocus; radius: 10 }
            AudioLevelVisualizer {
                id: meter
                objectName: "levelMeter"
                anchors.centerIn: parent
                color: root.liveInk
                size: 24
                opacity: waveTile.showCaret ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
            Text {
                objectName: "levelCaret"
                anchors.centerIn: parent
                text: "\uE070"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 22
                color: root.liveInk
                opacity: waveTile.showCaret ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
            HoverHandler {
                cursorShape: RoziStyle.clickCursor(true)
                onHoveredChanged: root.hovering = hovered
            }
            TapHandler { onTapped: root.toggleDeviceOverlay() }
        }

        AbstractButton {
            id: muteTile
            objectName: "muteTile"
            visible: !root.omi
            x: waveTile.width + 4
            width: waveTile.width
            height: waveTile.height
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 400
            ToolTip.text: root.muted ? L10n.t.unmuteMicrophone : L10n.t.muteMicrophone
            Accessible.name: ToolTip.text
            HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
            onClicked: if (root.model) root.model.toggleMute()
            background: Rectangle {
                radius: 8
                color: root.muted ? root.mutedFill : root.liveFill
                FocusFrame { objectName: "muteTileFocusRing"; visible: muteTile.visualFocus; radius: 10 }
            }
            contentItem: Text {
                text: root.muted ? "\uE119" : "\uE118"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: root.muted ? root.mutedInk : root.liveInk
            }
        }

        Popup {
            id: devicePopup
            objectName: "microphoneChooser"
            x: 0
            y: -height - 4
            width: 240
            height: Math.min(280, Math.max(35, list.count * 35)) + 8
            padding: 4
            modal: false
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            background: Rectangle {
                radius: 8
                color: ComponentTheme.surface
                border.width: 1
                border.color: ComponentTheme.cardBorder
            }
            contentItem: Item {
                BusyIndicator {
                    objectName: "microphoneChooserSpinner"
                    anchors.centerIn: parent
                    width: 20; height: 20
                    visible: root.model ? root.model.refreshing : false
                    running: visible
                }
                ListView {
                    id: list
                    objectName: "microphoneChooserList"
                    anchors.fill: parent
                    visible: !(root.model && root.model.refreshing)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.model ? root.model.entries : []
                    delegate: ItemDelegate {
                        id: entry
                        required property var modelData
                        objectName: "microphoneEntry_" + modelData.id
                        width: ListView.view.width
                        height: 35
                        padding: 8
                        background: Rectangle {
                            radius: 6
                            color: entry.modelData.selected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.08)
                                 : entry.hovered ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 6
                            Text {
                                Layout.fillWidth: true
                                text: entry.modelData.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                font.weight: entry.modelData.selected ? Font.DemiBold : Font.Normal
                                color: ComponentTheme.text
                            }
                            Text {
                                visible: entry.modelData.selected
                                text: "\uE06C"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 16
                                color: ComponentTheme.primary
                            }
                        }
                        onClicked: {
                            const id = entry.modelData.id
                            devicePopup.close()
                            root.model.chooseDevice(id)
                        }
                    }
                }
            }
        }
    }

    AbstractButton {
        id: endButton
        objectName: "sessionEndButton"
        x: root.wide ? tiles.width + 4 : 0
        y: root.wide ? 0 : tiles.height + 4
        width: root.wide ? Math.max(0, root.width - tiles.width - 4) : root.width
        height: root.wide ? 44 : 56
        readonly property bool showText: !root.wide || width >= 104
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 400
        ToolTip.text: L10n.t.sessionActiveShort
        // It shows that the session listens; a reader hears what a press does: the stop sheet.
        Accessible.name: L10n.t.endSession
        Accessible.description: L10n.t.sessionActiveShort
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        onClicked: if (root.dashboard) root.dashboard.stopRozi()
        background: Rectangle {
            radius: 8
            color: endButton.down ? Qt.darker("#005E10", 1.2) : "#005E10"
            FocusFrame { objectName: "sessionEndButtonFocusRing"; visible: endButton.visualFocus; radius: 10 }
        }
        contentItem: Item {
            Grid {
                anchors.centerIn: parent
                columns: root.wide ? 2 : 1
                spacing: root.wide ? 8 : 2
                horizontalItemAlignment: Grid.AlignHCenter
                verticalItemAlignment: Grid.AlignVCenter
                Image {
                    source: "qrc:/Rozi/assets/images/daze-dere-rodoz-iderede-vavez.svg"
                    sourceSize: Qt.size(32, 16)
                    width: 32; height: 16
                }
                Text {
                    objectName: "sessionEndButtonText"
                    visible: endButton.showText
                    width: Math.min(implicitWidth, Math.max(0, endButton.width - (root.wide ? 56 : 8)))
                    text: L10n.t.sessionActiveShort
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    font.pixelSize: root.wide ? 13 : 10
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
        }
    }
}
