import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Sessions screen's top bar above its list: the title with the session count, the filter button
// and the screen's actions (on the mobile layout in the session actions menu); in multi-select mode
// the selection bar. Requests of other screens leave through the signals.
Rectangle {
    id: root
    objectName: "sessionsTopBar"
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

    // The selection mode's row, built only while selecting.
    Loader {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        active: root.multiSelect
        sourceComponent: Component {
            RowLayout {
                objectName: "sessionsTopBarSelectionRow"
                spacing: 0
                Text {
                    objectName: "sessionsTopBarSelectedCount"
                    text: L10n.m.get("sessionsSelected", [root.selectedCount, 0])
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: 600
                    color: ComponentTheme.onSurface
                }
                Item { Layout.fillWidth: true }
                ToolbarActionButton {
                    objectName: "sessionsTopBarSelectAll"
                    iconText: "\uE06C"
                    label: L10n.t.selectAll
                    tooltip: L10n.t.selectAll
                    compact: root.isMobile
                    onPressed: SessionListActions.selectAllSessions(root.screen)
                }
                Item { implicitWidth: root.isMobile ? 4 : 8 }
                ToolbarActionButton {
                    objectName: "sessionsTopBarCancel"
                    iconText: "\uE1B2"
                    label: L10n.t.cancel
                    tooltip: L10n.t.cancel
                    compact: root.isMobile
                    onPressed: actions.toggleMultiSelect()
                }
            }
        }
    }

    RowLayout {
        objectName: "sessionsTopBarRow"
        visible: !root.multiSelect
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "sessionsTopBarTitle"
                Layout.fillWidth: false
                Layout.maximumWidth: parent.width - badge.width - 8
                text: L10n.t.tabSessions
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: 600
                color: ComponentTheme.onSurface
            }
            CountBadge {
                id: badge
                objectName: "sessionsTopBarCount"
                count: barModel.sessionCount
                hasMore: barModel.countIsLowerBound
            }
            Item { Layout.fillWidth: true }
        }
        SessionFilterButton { }
        Item { implicitWidth: root.isMobile ? 4 : 8 }
        // The mobile layout's actions menu, built only while that layout shows.
        Loader {
            active: root.isMobile
            visible: active
            sourceComponent: Component {
                SessionActionsMenuButton {
                    model: barModel
                    onChosen: (value) => actions.run(value)
                }
            }
        }
        RowLayout {
            objectName: "sessionsTopBarButtons"
            visible: !root.isMobile
            spacing: 8
            ToolbarActionButton {
                objectName: "sessionsTopBarMerge"
                iconText: "\uE102"
                label: L10n.t.mergeSessions
                tooltip: L10n.t.mergeSessions
                onPressed: actions.run("merge")
            }
            ToolbarActionButton {
                objectName: "sessionsTopBarSelect"
                iconText: "\uE06C"
                label: L10n.t.select
                tooltip: L10n.t.select
                onPressed: actions.toggleMultiSelect()
            }
            ToolbarActionButton {
                objectName: "sessionsTopBarRefresh"
                iconText: "\uE145"
                label: L10n.t.refreshSessions
                tooltip: L10n.t.refreshSessions
                compact: true
                onPressed: actions.run("refresh")
            }
            ToolbarActionButton {
                objectName: "sessionsTopBarImport"
                iconText: "\uE0B2"
                label: L10n.t.import
                tooltip: L10n.t.import
                showChevron: true
                menuItems: barModel.importMenuItems
                onMenuSelected: (id) => actions.run(id)
            }
        }
    }
}
