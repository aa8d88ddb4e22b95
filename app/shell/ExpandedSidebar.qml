import QtQuick
import QtQuick.Controls
import Rozi

// The wide form of the main window's sidebar: the logo and collapse button, the sessions, topics
// and highlights sections (the sessions list from the session history store, the topics from the
// topic controller, the highlights from the highlight store), the settings and search rows,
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

    // The sessions list over the session history store, the topics over the topic controller, the
    // highlights over the highlight store.
    SidebarSessionList {
        id: sessionList
        sectionSelected: root.navIndex === 1
    }
    SidebarTopicList {
        id: topicList
        sectionSelected: root.navIndex === 2
        shown: root.visible
    }
    SidebarHighlightList {
        id: highlightList
        sectionSelected: root.navIndex === 3
    }
    // The height of each section's list: what its rows wish, shared out over the section area.
    readonly property var sectionHeights: sidebar ? sidebar.sectionHeights(sections.height, [sessionList.count, topicList.count, highlightList.count]) : [0, 0, 0]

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
                delegate: Column {
                    id: section
                    required property var modelData
                    required property int index
                    readonly property bool isSessions: modelData.name === "sessions"
                    readonly property bool isHighlights: modelData.name === "highlights"
                    readonly property bool isTopics: modelData.name === "topics"
                    readonly property var list: isSessions ? sessionList : isHighlights ? highlightList : topicList
                    width: sectionColumn.width
                    topPadding: index > 0 && root.sectionHeights[index - 1] > 0 ? 16 : 0
                    SidebarNavRow {
                        objectName: "sidebarSection_" + section.modelData.name
                        width: parent.width
                        iconText: section.modelData.icon
                        label: section.modelData.label
                        isSelected: root.navIndex === section.modelData.page && !(section.list && section.list.hasSelection)
                        isOpen: root.openSections.indexOf(section.modelData.name) >= 0 ? 1 : 0
                        onTapped: if (section.list) section.list.showSection(); else root.dashboard.navigationIndex = section.modelData.page
                        onToggled: root.sidebar.toggleSectionNamed(section.modelData.name)
                    }
                    // The section's rows and "View all"; a list cut shorter than its rows fades out at
                    // its bottom.
                    SectionList {
                        id: sectionList
                        readonly property int rows: section.list && section.list.count > 0 ? section.list.count + 1 : 0
                        objectName: "sidebarList_" + section.modelData.name
                        width: parent.width
                        height: root.sectionHeights[section.index] || 0
                        visible: height > 0
                        clip: true
                        rowHeight: 28
                        rowCount: rows
                        showBottomFade: rows > 0 && height < rows * rowHeight + 4 + 16
                        rowDelegate: Component { SidebarListRow {
                            required property int index
                            // Its own row only (reading the whole list in every row was quadratic);
                            // read again whenever the list's count and rows signal.
                            readonly property var row: index < section.list.count ? section.list.rowAt(index) : null
                            readonly property bool live: row !== null && row.live === true
                            objectName: !row ? (section.isSessions ? "sidebarViewAll" : "sidebarViewAll_" + section.modelData.name)
                                      : section.isSessions ? "sidebarSessionRow_" + index
                                      : section.isTopics ? "sidebarTopicRow_" + index : "sidebarHighlightRow_" + index
                            label: !row ? L10n.t.sidebarViewAll
                                 : !section.isSessions ? row.title
                                 : live ? L10n.t.currentSession
                                 : row.title.length > 0 ? row.title : L10n.t.untitledSession
                            isSelected: row !== null && row.open
                            dotColor: !live ? "transparent" : row.paused ? "#F59E0B" : (AppFrame.dark ? "#3DDC84" : "#16B14E")
                            textColor: live ? AppFrame.palette.roziTextColor : "transparent"
                            backgroundColor: !(live && row.open) ? "transparent"
                                           : row.paused ? (AppFrame.dark ? "#3D3520" : "#FFF8E1")
                                           : (AppFrame.dark ? "#234D30" : "#D6F2DC")
                            onClicked: if (row) section.list.tap(index); else section.list.showSection()
                        } }
                    }
                }
            }
        }
    }

    Column {
        id: bottomRows
        anchors { left: parent.left; right: parent.right; bottom: footer.top }
        // Built only while a newer version is known.
        Loader {
            active: AppUpdates.registered && AppUpdates.isUpdateAvailable
            visible: active
            width: parent.width - 24
            x: 12
            sourceComponent: Component { UpdateNotificationBanner { expanded: true } }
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
