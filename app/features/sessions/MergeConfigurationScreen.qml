import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The configuration of a merge: the two sessions in time order, the session type, context and
// topic of the merged session, and "Merge Sessions" with its progress dialog. Shown while the flow
// (MergeSessionsFlow) is at its configuration; a tap on the barrier does not close it. Drawn in the
// App's theme, as its shared controls are.
Item {
    id: root
    objectName: "mergeConfigurationScreen"
    property var flow: null
    readonly property color surface: ComponentTheme.surface
    readonly property color ink: ComponentTheme.text
    readonly property color inkSoft: ComponentTheme.textSecondary
    readonly property color outline: ComponentTheme.cardBorder
    // Back was chosen: the selection that opens next keeps its barrier from closing it.
    signal backRequested()

    function choiceWithId(list, id) {
        for (let i = 0; i < list.length; ++i)
            if (list[i].id === id) return list[i]
        return null
    }

    Connections {
        target: root.flow
        function onStageChanged() {
            if (root.flow.stage === "configuration") dialog.open()
            else dialog.close()
        }
        function onMergingChanged() {
            if (root.flow.isMerging) progress.open()
            else progress.close()
        }
    }

    component SmallLabel: Text {
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: root.inkSoft
    }

    Popup {
        id: dialog
        objectName: "mergeConfigurationDialog"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.min(500, (parent ? parent.width : 500) - 32)
        height: Math.min(700, body.implicitHeight + 2, (parent ? parent.height : 700) - 32)
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 0
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
        background: Rectangle { radius: 16; color: root.surface }

        contentItem: ColumnLayout {
            id: body
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                spacing: 8
                MiniIconButton {
                    objectName: "mergeConfigurationBack"
                    iconText: "\uE048"
                    tooltip: L10n.t.back
                    onClicked: {
                        root.backRequested()
                        root.flow.goBackToSessionSelection()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.mergeConfiguration
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: root.ink
                }
                MiniIconButton {
                    objectName: "mergeConfigurationClose"
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: root.flow.close()
                }
            }
            ScrollView {
                id: scroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: fields.implicitHeight + 8
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    id: fields
                    x: 20
                    width: scroller.availableWidth - 40
                    spacing: 10
                    SmallLabel { text: L10n.t.sessionsToMerge; font.pixelSize: 13 }
                    // The cards stand in a list view as tall as its content: the fields' layout holds
                    // only the view, so it never reads a card freed when the screen opens for another
                    // pair (each opening gives new cards).
                    ListView {
                        objectName: "mergeSessionCards"
                        Layout.fillWidth: true
                        implicitHeight: contentHeight
                        interactive: false
                        visible: count > 0
                        spacing: fields.spacing
                        model: root.flow ? root.flow.sessionsToMerge : []
                        delegate: Rectangle {
                            id: card
                            required property var modelData
                            required property int index
                            objectName: "mergeSessionCard-" + index
                            width: parent ? parent.width : 0
                            implicitHeight: lines.implicitHeight + 24
                            radius: 10
                            color: root.surface
                            border.color: root.outline
                            border.width: 1
                            ColumnLayout {
                                id: lines
                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: card.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: root.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: card.modelData.details
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 13
                                    color: root.inkSoft
                                }
                            }
                        }
                    }
                    SmallLabel { text: L10n.t.mergeSettings; font.pixelSize: 13; Layout.topMargin: 8 }
                    SmallLabel {
                        visible: typeDropdown.visible
                        text: L10n.t.sessionType
                    }
                    CustomDropdown {
                        id: typeDropdown
                        objectName: "mergeTypeDropdown"
                        Layout.fillWidth: true
                        visible: !!root.flow && root.flow.selectedTypeId !== "" && root.flow.sessionTypes.length > 0
                        items: root.flow ? root.flow.sessionTypes : []
                        value: root.flow ? root.choiceWithId(items, root.flow.selectedTypeId) : null
                        itemLabel: function(item) { return item.label }
                        Accessible.name: L10n.t.sessionType
                        onActivated: function(item) { root.flow.selectType(item.id) }
                    }
                    SmallLabel { text: L10n.t.sessionContext }
                    CustomDropdown {
                        objectName: "mergeContextDropdown"
                        Layout.fillWidth: true
                        items: root.flow ? root.flow.contextChoices : []
                        value: root.flow ? root.choiceWithId(items, root.flow.shownContextId) : null
                        itemLabel: function(item) { return item.label }
                        searchTextOf: function(item) { return item.id === "none" ? "" : item.label }
                        searchThreshold: root.flow && root.flow.contextSearchShown ? 12 : -1
                        Accessible.name: L10n.t.sessionContext
                        onActivated: function(item) { root.flow.selectContext(item.id) }
                    }
                    SmallLabel { text: L10n.t.topicsScreenTitle }
                    CustomDropdown {
                        objectName: "mergeTopicDropdown"
                        Layout.fillWidth: true
                        // Listed only while the screen is up: the choices follow every topic change.
                        items: root.flow && root.flow.stage === "configuration" ? root.flow.topicChoices : []
                        value: root.flow ? (root.choiceWithId(items, root.flow.selectedTopicId) || root.choiceWithId(items, "none")) : null
                        itemLabel: function(item) { return item.label }
                        itemBadge: function(item) { return item.isTeam ? "\uE1A4" : "" }
                        // Team topics are greyed, with the hint at the top of the list, while a
                        // session is kept only on this device.
                        isItemEnabled: function(item) { return !(item.isTeam && root.flow && root.flow.teamTopicHint !== "") }
                        menuNote: root.flow && root.flow.teamTopicHint !== "" && items.some(it => it.isTeam) ? root.flow.teamTopicHint : ""
                        Accessible.name: L10n.t.topicsScreenTitle
                        onActivated: function(item) { root.flow.selectTopic(item.id) }
                    }
                }
            }
            RoziPrimaryButton {
                objectName: "mergeSessionsButton"
                Layout.fillWidth: true
                Layout.margins: 20
                label: L10n.t.mergeSessions
                onClicked: root.flow.mergeSessions()
            }
        }
    }

    Popup {
        id: progress
        objectName: "mergeProgressDialog"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 24
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
        background: Rectangle { radius: 16; color: root.surface }
        contentItem: RowLayout {
            spacing: 16
            BusyIndicator { running: progress.visible }
            Text {
                text: L10n.t.mergingSessionsProgress
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: root.ink
            }
        }
    }
}
