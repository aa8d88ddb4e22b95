import QtQuick
import Rozi

// The bulk actions of the split layout's top bar in multi-select mode: assign the ticked sessions to
// a topic, remove their topic, delete them; each pressable only while something is ticked. The
// topic actions appear only where topics can be assigned.
Row {
    id: root
    objectName: "sessionBulkToolbarButtons"
    // The sessions screen controller (isMultiSelectMode, selectedSessionIds, exitMultiSelect).
    property var screen
    readonly property bool hasSelection: !!root.screen && !!root.screen.selectedSessionIds && root.screen.selectedSessionIds.length > 0
    readonly property bool pressable: root.hasSelection && !SessionListActions.busy
    spacing: 8

    ToolbarActionButton {
        objectName: "bulkToolbarAssignButton"
        visible: SessionListActions.topicActionsAvailable
        iconText: "\ue0d7"  // folder
        label: L10n.t.assignToTopic
        tooltip: L10n.t.assignToTopic
        interactive: root.pressable
        onPressed: if (root.pressable) SessionListActions.bulkAssignTopic(root.screen)
    }
    ToolbarActionButton {
        objectName: "bulkToolbarRemoveButton"
        visible: SessionListActions.topicActionsAvailable
        iconText: "\ue0d7"  // folder
        label: L10n.t.removeTopic
        tooltip: L10n.t.removeTopic
        interactive: root.pressable
        onPressed: if (root.pressable) SessionListActions.bulkRemoveTopic(root.screen)
    }
    ToolbarActionButton {
        objectName: "bulkToolbarDeleteButton"
        iconText: "\ue18e"  // trash-2
        label: L10n.t.delete
        tooltip: L10n.t.delete
        interactive: root.pressable
        onPressed: if (root.pressable) SessionListActions.bulkDeleteSessions(root.screen)
    }
}
