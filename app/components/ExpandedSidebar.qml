import QtQuick
import QtQuick.Controls
import Rozi

// The wide form of the main window's sidebar: the logo and collapse button, the sessions, topics
// and highlights sections (their lists fill in as their stores land), the settings and search rows,
// the signed-in account's tile, and the session action control at the foot.
Rectangle {
    id: root
    objectName: "expandedSidebar"
    property var dashboard: AppShell.dashboard
    property var sidebar: AppShell.sidebar
    readonly property int navIndex: dashboard ? dashboard.navigationIndex : 1
    readonly property var openSections: sidebar ? sidebar.openSections : []
    // Room left above the header for window buttons drawn over the content (none on this desktop).
    property real railPad: 0
    signal settingsRequested()
    signal searchRequested()
    color: AppFrame.palette.roziBackgroundColor

    Item {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 28 + root.railPad + 8 + 4
        Image {
            x: 16
            y: root.railPad + 8
            height: 24
            width: 24 * 192 / 84
            fillMode: Image.PreserveAspectFit
            source: AppFrame.dark ? "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable-dark.png"
                                  : "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png"
        }
        MiniIconButton {
            objectName: "sidebarToggle"
            anchors.right: parent.right
            anchors.rightMargin: 8
            y: root.railPad + 8
            iconText: "\uE21C"
            tooltip: L10n.t.sidebarCollapse
            onClicked: root.sidebar.toggleExpanded()
        }
    }

    Flickable {
        id: sections
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: bottomRows.top }
        contentHeight: sectionColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: sectionColumn
            width: sections.width
            topPadding: 8
            spacing: 0
            Repeater {
                model: [
                    { name: "sessions", icon: "\uE55A", label: L10n.t.tabSessions, page: 1 },
                    { name: "topics", icon: "\uE0D7", label: L10n.t.topicsScreenTitle, page: 2 },
                    { name: "highlights", icon: "\uE412", label: L10n.t.highlights, page: 3 }
                ]
                delegate: SidebarNavRow {
                    required property var modelData
                    objectName: "sidebarSection_" + modelData.name
                    width: sectionColumn.width
                    iconText: modelData.icon
                    label: modelData.label
                    isSelected: root.navIndex === modelData.page
                    isOpen: root.openSections.indexOf(modelData.name) >= 0 ? 1 : 0
                    onTapped: root.dashboard.navigationIndex = modelData.page
                    onToggled: root.sidebar.toggleSectionNamed(modelData.name)
                }
            }
        }
    }

    Column {
        id: bottomRows
        anchors { left: parent.left; right: parent.right; bottom: footer.top }
        UpdateNotificationBanner {
            expanded: true
            width: parent.width - 24
            x: 12
        }
        SidebarNavRow {
            objectName: "sidebarSettingsRow"
            width: parent.width
            iconText: "\uE154"
            label: L10n.t.settings
            onTapped: root.settingsRequested()
        }
        SidebarNavRow {
            objectName: "sidebarSearchRow"
            width: parent.width
            iconText: "\uE151"
            label: L10n.t.search
            onTapped: root.searchRequested()
        }
        NavAccountSwitcher {
            expanded: true
            width: parent.width
        }
    }

    Item {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: action.implicitHeight + 16 + 12
        LiveSessionControlSlot {
            id: action
            wide: true
            x: 8
            y: 12
            width: parent.width - 16
        }
    }
}
