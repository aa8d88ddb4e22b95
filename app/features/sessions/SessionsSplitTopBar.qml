import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Sessions screen's top bar above its master-detail layout: the title with the session count,
// the filter button and the screen's actions (on the mobile layout in the session actions menu);
// in multi-select mode the selection bar with the bulk actions of the session list actions.
// Requests of other screens leave through the signals.
Rectangle {
    id: root
    objectName: "sessionsSplitTopBar"
    // The Sessions screen's controller.
    property var screen: null
    // The screen's transcript import, kept across layout changes; none: the bar's own.
    property var transcriptImportHost: null
    signal mergeRequested()
    signal refreshRequested()
    // "import_audio", "import_online_video" or "import_meeting_history".
    signal mediaImportRequested(string kind)

    readonly property bool isMobile: RoziLayout.isMobile
    readonly property bool multiSelect: !!screen && screen.isMultiSelectMode
    readonly property int selectedCount: screen && screen.selectedSessionIds ? screen.selectedSessionIds.length : 0
    color: AppFrame.palette.roziBackgroundColor
    implicitHeight: 52

    SessionsTopBarModel { id: barModel }
    SessionTopBarActions { id: actions; screen: root.screen; bar: root; filterSource: barModel; transcriptImportHost: root.transcriptImportHost }

    RowLayout {
        objectName: "sessionsSplitTopBarSelectionRow"
        visible: root.multiSelect
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 8
        Text {
            objectName: "sessionsSplitTopBarSelectedCount"
            text: L10n.m.get("sessionsSelected", [root.selectedCount, 0])
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: 600
            color: ComponentTheme.onSurface
        }
        Item { Layout.fillWidth: true }
        SessionBulkToolbarButtons { screen: root.screen }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarSelectAll"
            iconText: "\uE06C"
            label: L10n.t.selectAll
            tooltip: L10n.t.selectAll
            onPressed: SessionListActions.selectAllSessions(root.screen)
        }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarCancel"
            iconText: "\uE1B2"
            label: L10n.t.cancel
            tooltip: L10n.t.cancel
            onPressed: actions.toggleMultiSelect()
        }
    }

    RowLayout {
        objectName: "sessionsSplitTopBarRow"
        visible: !root.multiSelect
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 8
        Text {
            objectName: "sessionsSplitTopBarTitle"
            text: L10n.t.tabSessions
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: 600
            color: ComponentTheme.onSurface
        }
        CountBadge {
            objectName: "sessionsSplitTopBarCount"
            count: barModel.sessionCount
            hasMore: barModel.countIsLowerBound
        }
        Item { Layout.fillWidth: true }
        SessionFilterButton { }
        SessionActionsMenuButton {
            visible: root.isMobile
            model: barModel
            onChosen: (value) => actions.run(value)
        }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarMerge"
            visible: !root.isMobile
            iconText: "\uE102"
            label: L10n.t.mergeSessions
            tooltip: L10n.t.mergeSessions
            onPressed: actions.run("merge")
        }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarSelect"
            visible: !root.isMobile
            iconText: "\uE06C"
            label: L10n.t.select
            tooltip: L10n.t.select
            onPressed: actions.toggleMultiSelect()
        }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarRefresh"
            visible: !root.isMobile
            iconText: "\uE145"
            label: L10n.t.refreshSessions
            tooltip: L10n.t.refreshSessions
            compact: true
            onPressed: actions.run("refresh")
        }
        ToolbarActionButton {
            objectName: "sessionsSplitTopBarImport"
            visible: !root.isMobile
            iconText: "\uE0B2"
            label: L10n.t.import
            tooltip: L10n.t.import
            showChevron: true
            menuItems: barModel.importMenuItems
            onMenuSelected: (id) => actions.run(id)
        }
    }
}
