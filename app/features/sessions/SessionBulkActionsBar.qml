import QtQuick
import QtQuick.Layouts
import Rozi

// The strip under the session list in multi-select mode: assign the ticked sessions to a topic,
// remove their topic, or delete them. Shown while at least one session is ticked. The topic actions
// appear only where topics can be assigned.
Rectangle {
    id: bar
    objectName: "sessionBulkActionsBar"
    // The sessions screen controller (isMultiSelectMode, selectedSessionIds, exitMultiSelect).
    property var screen
    readonly property int selectedCount: bar.screen && bar.screen.selectedSessionIds ? bar.screen.selectedSessionIds.length : 0
    readonly property bool hasSelection: selectedCount > 0
    readonly property bool topicActions: SessionListActions.topicActionsAvailable

    visible: !!bar.screen && bar.screen.isMultiSelectMode === true && bar.hasSelection
    implicitHeight: visible ? 64 : 0
    implicitWidth: 360
    color: ComponentTheme.card
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: ComponentTheme.divider }

    component ActionButton: Item {
        id: button
        property string icon
        property string label
        property bool destructive: false
        property bool crossed: false
        readonly property bool active: bar.hasSelection && !SessionListActions.busy
        signal triggered()
        Layout.fillWidth: true
        Layout.fillHeight: true
        Accessible.role: Accessible.Button
        Accessible.name: button.label
        readonly property color tint: button.destructive ? ComponentTheme.errorRed
                                                         : (button.active ? ComponentTheme.onSurface : ComponentTheme.onSurfaceVariant)
        Column {
            anchors.centerIn: parent
            width: parent.width - 8
            spacing: 4
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 22; height: 22
                Text {
                    anchors.centerIn: parent
                    text: button.icon
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: button.tint
                }
                Rectangle {
                    visible: button.crossed
                    anchors.centerIn: parent
                    width: 26; height: 2; radius: 1
                    rotation: -45
                    color: button.tint
                }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: button.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: button.tint
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: button.active
            cursorShape: Qt.PointingHandCursor
            onClicked: button.triggered()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
        ActionButton {
            objectName: "bulkAssignTopicButton"
            visible: bar.topicActions
            icon: "\ue0d7"
            label: L10n.t.assignToTopic
            onTriggered: SessionListActions.bulkAssignTopic(bar.screen)
        }
        ActionButton {
            objectName: "bulkRemoveTopicButton"
            visible: bar.topicActions
            icon: "\ue0d7"
            crossed: true
            label: L10n.t.removeTopic
            onTriggered: SessionListActions.bulkRemoveTopic(bar.screen)
        }
        ActionButton {
            objectName: "bulkDeleteButton"
            icon: "\ue18e"
            destructive: true
            label: L10n.t.delete
            onTriggered: SessionListActions.bulkDeleteSessions(bar.screen)
        }
    }
}
