import QtQuick
import QtQuick.Controls
import Rozi

// The Sessions screen's filter button: a face with the count of active filter groups, opening the
// filter panel as a popover under it, or as a bottom sheet when the window is narrower than 600.
// Every choice in the panel applies to the session list at once.
Item {
    id: root
    objectName: "sessionFilterButton"
    readonly property alias filterState: filterState
    readonly property bool panelOpen: (!!popoverLoader.item && popoverLoader.item.visible)
                                   || (!!sheetLoader.item && sheetLoader.item.visible)
    readonly property bool narrow: (root.Window.width > 0 ? root.Window.width : 1280) < 600
    property bool isHovered: false
    property bool isPressed: false

    implicitWidth: face.implicitWidth
    implicitHeight: face.implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: filterState.accessibleText
    Accessible.onPressAction: openPanel()
    activeFocusOnTab: true
    Keys.onSpacePressed: openPanel()
    Keys.onReturnPressed: openPanel()
    Keys.onEnterPressed: openPanel()

    SessionFilterPanelState { id: filterState }

    function openPanel() {
        const popover = popoverLoader.item
        if (popover && popover.visible) { popover.close(); return }
        if (sheetLoader.item && sheetLoader.item.visible) return
        const loader = root.narrow ? sheetLoader : popoverLoader
        loader.active = true
        loader.item.open()
    }

    Rectangle {
        id: face
        objectName: "sessionFilterFace"
        anchors.fill: parent
        readonly property bool active: filterState.activeCount > 0
        implicitWidth: faceRow.implicitWidth + 16
        implicitHeight: Math.max(30, faceRow.implicitHeight + 8)
        radius: 8
        color: root.isPressed ? (ComponentTheme.dark ? "#3E3E3E" : "#ECE8E3")
             : root.isHovered ? (ComponentTheme.dark ? "#343434" : "#F3F0EC")
             : active ? Qt.rgba(0x2B / 255, 0x27 / 255, 0x24 / 255, ComponentTheme.dark ? 0.20 : 0.12)
             : (ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF")
        border.width: 1
        border.color: active ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.45)
                    : (ComponentTheme.dark ? "#3A3A3A" : "#E8E3DC")
        Behavior on color { ColorAnimation { duration: 150 } }
        Behavior on border.color { ColorAnimation { duration: 150 } }
        // The keyboard focus ring.
        Rectangle {
            visible: root.activeFocus
            anchors.fill: parent
            anchors.margins: -2
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: ComponentTheme.focusAccent
        }

        Row {
            id: faceRow
            anchors.centerIn: parent
            spacing: 5
            Text {
                text: "\uE29A"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 15
                color: ComponentTheme.dark ? "white" : "#2B2724"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "sessionFilterFaceLabel"
                text: L10n.t.sessionFilterButton
                textFormat: Text.PlainText
                font.family: ComponentTheme.fontFamily
                font.pixelSize: Math.round(12.5 * ComponentTheme.textScale)
                font.weight: Font.Medium
                color: ComponentTheme.dark ? "white" : "#2B2724"
                anchors.verticalCenter: parent.verticalCenter
            }
            // The count of active filters, made only while one is on.
            Loader {
                active: face.active
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Component {
                    Rectangle {
                        objectName: "sessionFilterBadge"
                        width: Math.max(18, badgeText.implicitWidth + 8)
                        height: 18
                        radius: 9
                        color: ComponentTheme.primary
                        Text {
                            id: badgeText
                            objectName: "sessionFilterBadgeText"
                            anchors.centerIn: parent
                            text: String(filterState.activeCount)
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 11
                            font.bold: true
                            color: ComponentTheme.dark ? "#2B2724" : "#FFFFFF"
                        }
                    }
                }
            }
        }

        ToolTip.visible: root.isHovered && !root.panelOpen
        ToolTip.delay: 500
        ToolTip.text: filterState.accessibleText

        MouseArea {
            id: area
            objectName: "sessionFilterFaceArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: RoziStyle.clickCursor(true)
            onEntered: root.isHovered = true
            onExited: root.isHovered = false
            onPressed: root.isPressed = true
            onCanceled: root.isPressed = false
            onReleased: root.isPressed = false
            onClicked: root.openPanel()
        }
    }

    // The popover and the sheet are each made on their first opening, then kept: most visits to the
    // screen open neither.
    // Wide windows: hangs 6 pixels under the button.
    Loader {
        id: popoverLoader
        active: false
        sourceComponent: Component {
            Popup {
                id: popover
                objectName: "sessionFilterPopover"
                parent: root
                readonly property real windowWidth: root.Window.width > 0 ? root.Window.width : 1280
                readonly property real windowHeight: root.Window.height > 0 ? root.Window.height : 800
                y: root.height + 6
                width: Math.min(520, windowWidth - 32)
                // Right-aligned with the button when the popover would leave the window. Placed as it opens:
                // the button's place in the window is no binding.
                function place() {
                    const left = root.mapToItem(null, 0, 0).x
                    x = left + width > windowWidth - 16 ? root.width - width : 0
                }
                onAboutToShow: place()
                onWidthChanged: if (visible) place()
                padding: 0
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                background: Rectangle {
                    radius: 10
                    color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
                    border.width: 1
                    border.color: ComponentTheme.dark ? "#3A3A3A" : "#E5E0D8"
                    Rectangle {
                        z: -1
                        anchors.fill: parent
                        anchors.topMargin: 3
                        anchors.bottomMargin: -3
                        radius: 10
                        color: ComponentTheme.dark ? Qt.rgba(0, 0, 0, 0.32) : Qt.rgba(0, 0, 0, 0.08)
                    }
                }
                contentItem: Loader {
                    active: popover.visible
                    sourceComponent: SessionFilterPanel {
                        panelState: filterState
                        maxHeight: Math.max(320, Math.min(620, popover.windowHeight - 160))
                    }
                }
            }
        }
    }

    // Narrow windows: a modal sheet on the window's lower edge, with a drag handle.
    Loader {
        id: sheetLoader
        active: false
        sourceComponent: Component {
            Popup {
                id: sheet
                objectName: "sessionFilterSheet"
                // The window's overlay, found through the button: the loaded sheet has no window yet.
                parent: root.Overlay.overlay
                readonly property real windowWidth: parent ? parent.width : 400
                readonly property real windowHeight: parent ? parent.height : 800
                modal: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                width: windowWidth
                // Set from the content: a sheet that opens empty would otherwise keep its first height.
                height: sheetContent.implicitHeight + topPadding + bottomPadding
                x: 0
                y: windowHeight - height
                padding: 0
                topPadding: 20
                background: Rectangle {
                    radius: 16
                    color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                        height: parent.radius
                        color: parent.color
                    }
                    Rectangle {
                        objectName: "sessionFilterDragHandle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        width: 36; height: 4; radius: 2
                        color: ComponentTheme.outline
                    }
                }
                contentItem: Loader {
                    id: sheetContent
                    active: sheet.visible
                    sourceComponent: SessionFilterPanel {
                        panelState: filterState
                        maxHeight: Math.max(320, Math.min(620, sheet.windowHeight - 160))
                    }
                }
            }
        }
    }
}
