import QtQuick
import QtQuick.Controls
import Rozi

// A bordered toolbar button with icon and label; icon only on phone layouts or when compact;
// with menu entries it opens a menu instead of running its action.
FocusScope {
    id: root
    property string iconText
    property string label
    property string tooltip
    property bool compact: false
    property bool showChevron: false
    property bool interactive: true
    // [{id: "import_audio", label: "…", icon: "…"}, …]
    property var menuItems: []
    signal pressed()
    signal menuSelected(string id)

    readonly property bool isCompact: compact || RoziLayout.isMobile
    readonly property bool hasMenu: menuItems && menuItems.length > 0
    property bool hovered: area.containsMouse
    property bool down: false
    readonly property bool focused: activeFocus
    activeFocusOnTab: interactive
    // A reader's button named by its label (its tooltip when it shows only the icon); one with
    // entries announces the menu it opens. Space and Enter press it as a click does.
    Accessible.role: hasMenu ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: label.length > 0 ? label : tooltip
    Accessible.description: label.length > 0 && tooltip !== label ? tooltip : ""
    Accessible.focusable: interactive
    Accessible.onPressAction: activate()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) activate() }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    function activate() {
        if (!interactive) return
        if (hasMenu) { menu.active = true; menu.item.popup(0, root.height + 4); return }
        root.pressed()
    }
    implicitWidth: surface.implicitWidth
    implicitHeight: surface.implicitHeight
    opacity: interactive ? 1 : 0.5

    Rectangle {
        id: surface
        objectName: "toolbar-action-surface"
        anchors.fill: parent
        radius: 8
        implicitWidth: content.implicitWidth + (root.isCompact ? 12 : 16)
        implicitHeight: Math.max(root.isCompact ? 30 : Math.max(30, 12.5 * ComponentTheme.textScale * 1.3 + 8),
                                 content.implicitHeight + (root.isCompact ? 12 : 8))
        color: root.interactive && root.down && !root.hasMenu ? (ComponentTheme.dark ? "#3E3E3E" : "#ECE8E3")
             : root.interactive && root.hovered ? (ComponentTheme.dark ? "#343434" : "#F3F0EC")
             : (ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF")
        border.width: 1
        border.color: root.interactive && root.focused ? (ComponentTheme.dark ? "#B3FFFFFF" : "#2B2724")
                    : root.interactive && root.hovered ? (ComponentTheme.dark ? "#4A4A4A" : "#D8D3CC")
                    : (ComponentTheme.dark ? "#3A3A3A" : "#E8E3DC")
        Behavior on color { ColorAnimation { duration: 150 } }
        // The focus ring, made only while the button has the keyboard focus.
        Loader {
            active: root.interactive && root.focused
            anchors.fill: parent
            anchors.margins: -2
            sourceComponent: Rectangle {
                radius: 10
                color: "transparent"
                border.width: 2
                border.color: ComponentTheme.focusAccent
            }
        }
        Row {
            id: content
            anchors.centerIn: parent
            spacing: root.isCompact ? 4 : 5
            Text {
                text: root.iconText
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 15
                color: ComponentTheme.dark ? "white" : "#2B2724"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: !root.isCompact
                text: root.label
                textFormat: Text.PlainText
                font.pixelSize: Math.round(12.5 * ComponentTheme.textScale)
                font.weight: 500
                color: ComponentTheme.dark ? "white" : "#2B2724"
                anchors.verticalCenter: parent.verticalCenter
            }
            Loader {
                active: root.showChevron && root.menuItems !== undefined && root.menuItems !== null
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Text {
                    text: "\uE06D"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.dark ? "white" : "#2B2724"
                }
            }
        }
    }
    ToolTip.visible: root.isCompact && !root.hasMenu && root.hovered && root.tooltip.length > 0
    ToolTip.text: root.tooltip
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: RoziStyle.clickCursor(root.interactive)
        onPressed: if (root.interactive && !root.hasMenu) root.down = true
        onCanceled: root.down = false
        onReleased: (mouse) => {
            const wasDown = root.down
            root.down = false
            if (!root.interactive) return
            if (root.hasMenu) { root.activate(); return }
            if (wasDown && area.containsMouse) root.pressed()
        }
    }
    // The menu is made when first opened: most buttons never have entries.
    Loader {
        id: menu
        active: false
        sourceComponent: Menu {
            // Placed under the button, whose coordinates popup() takes.
            parent: root
            width: Math.max(200, Math.min(280, implicitWidth))
            background: Rectangle {
                implicitWidth: 200
                color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
                radius: 8
                border.width: 1
                border.color: ComponentTheme.dark ? "#4A4A4A" : "#E0E0E0"
            }
            Repeater {
                model: root.menuItems
                delegate: MenuItem {
                    required property var modelData
                    objectName: "toolbarMenuItem_" + modelData.id
                    text: modelData.label
                    implicitHeight: 44
                    onTriggered: root.menuSelected(modelData.id)
                }
            }
        }
    }
}
