import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The topics page: for a member of an organisation the team's topics under "Team" (each with the
// team badge), then the user's topics with year dividers in the chosen order, refresh and sort,
// and the open topic over the list or, on an extra-large window, beside it. New Topic and the
// edit buttons open the topic dialog (a team topic's only for its creator or the team's owners and
// admins); a row's delete button asks before it deletes. Thin over
// TopicsScreenModel.
Rectangle {
    id: root
    objectName: "topicsScreen"
    color: ComponentTheme.background

    // The page's state; a test may hand in a model of its own.
    property TopicsScreenModel model: TopicsScreenModel {}
    Binding { target: root.model; property: "extraLarge"; value: RoziLayout.service ? RoziLayout.service.isXlDesktop : false }
    readonly property bool split: root.model.layoutKey === "topics-split"
    // The layout's key as the screenshot probe reports it ("topics-list", "topics-split").
    readonly property string layout: root.model.layoutKey

    // The top bar: title, count, sort, refresh.
    Item {
        id: topBar
        objectName: "topicsTopBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 16
            spacing: 8
            Text {
                objectName: "topicsTitle"
                text: L10n.t.topicsScreenTitle
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                color: ComponentTheme.text
            }
            CountBadge {
                objectName: "topicsCount"
                count: root.model.count
            }
            Item { Layout.fillWidth: true }
            SortFilterButton {
                objectName: "topicsSortButton"
                visible: !root.split
                options: [0, 1, 2, 3, 4]
                selected: root.model.sortIndex
                labelFor: function(option) { return root.model.sortNames[option] }
                onChosen: function(option) { root.model.setSortIndex(option) }
            }
            ToolbarActionButton {
                objectName: "topicsNewTopic"
                iconText: "\uE13D"
                label: L10n.t.newTopic
                tooltip: L10n.t.newTopic
                onPressed: topicDialog.openCreate("")
            }
            ToolbarActionButton {
                objectName: "topicsRefresh"
                iconText: "\uE145"
                label: L10n.t.refresh
                tooltip: L10n.t.refresh
                onPressed: root.model.refresh()
            }
        }
    }

    EntranceFade {
        objectName: root.model.layoutKey
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }

        // The list pane: the whole body, or 300 pixels beside the open topic.
        Item {
            id: listPane
            objectName: "topicsListPane"
            visible: root.split || !root.model.hasSelection
            width: root.split ? 300 : parent.width
            height: parent.height

            SortFilterButton {
                id: paneSort
                objectName: "topicsPaneSortButton"
                visible: root.split
                x: 16
                options: [0, 1, 2, 3, 4]
                selected: root.model.sortIndex
                labelFor: function(option) { return root.model.sortNames[option] }
                onChosen: function(option) { root.model.setSortIndex(option) }
            }

            SkeletonList {
                objectName: "topicsSkeleton"
                anchors.fill: parent
                visible: root.model.showSkeleton
            }

            Column {
                objectName: "topicsEmpty"
                visible: root.model.isEmpty
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 12
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\uE0D7"
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 56
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "topicsEmptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.t.noTopicsYet
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
            }

            ListView {
                id: list
                objectName: "topicsList"
                visible: !root.model.showSkeleton && !root.model.isEmpty
                anchors { left: parent.left; right: parent.right; top: root.split ? paneSort.bottom : parent.top; bottom: parent.bottom }
                clip: true
                model: root.model.rows
                spacing: 8
                topMargin: 8
                bottomMargin: 16
                leftMargin: 16
                rightMargin: 16
                // Kept and rebound as the rows change; rows scrolled out of view are reused.
                reuseItems: true
                // A new order starts at its top.
                readonly property int order: root.model.sortIndex
                onOrderChanged: positionViewAtBeginning()
                delegate: Item {
                    id: rowItem
                    required property string kind
                    required property string key
                    required property string label
                    required property int topicIndex
                    required property string name
                    required property string topicColor
                    required property bool starred
                    required property string sessions
                    required property bool team
                    required property bool canEdit
                    required property bool canDelete
                    required property bool canPin
                    // What the screenshot probe reports of a row: a topic's name or a divider's year.
                    objectName: "topicsListRow"
                    readonly property string title: kind === "topic" ? name : label
                    readonly property string meta: team ? "team" : kind
                    // A year divider, a group heading ("Team", "Personal") or the team list's error line.
                    readonly property bool isDivider: kind !== "topic"
                    width: list.width - list.leftMargin - list.rightMargin
                    height: isDivider ? divider.implicitHeight : 64

                    // Year dividers, group headings and the error line are few: made only for them.
                    Loader {
                        id: divider
                        active: rowItem.isDivider
                        visible: active
                        sourceComponent: Text {
                            objectName: rowItem.kind === "group" ? "topicsGroup_" + rowItem.key
                                        : rowItem.kind === "error" ? "topicsTeamLoadFailed"
                                        : "topicsDivider_" + rowItem.label
                            leftPadding: 4
                            topPadding: 8
                            text: rowItem.label
                            font.weight: rowItem.kind === "error" ? Font.Normal : Font.DemiBold
                            color: rowItem.kind === "error" ? ComponentTheme.errorRed : ComponentTheme.textSecondary
                        }
                    }

                    Rectangle {
                        id: rowFrame
                        objectName: rowItem.isDivider ? "" : (rowItem.team ? "teamTopicRow_" : "topicRow_") + rowItem.topicIndex
                        visible: !rowItem.isDivider
                        // Beside an open topic the list is narrow: the row's buttons show their icons
                        // only, so the topic's name keeps its room.
                        readonly property bool narrow: width < 480
                        width: parent.width
                        height: 64
                        radius: 12
                        color: rowHover.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.card
                        HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: rowItem.team ? root.model.openTeam(rowItem.topicIndex) : root.model.open(rowItem.topicIndex) }
                        // Plain positioning rather than layouts: the list builds many of these rows.
                        // Sizes are whole pixels, as a layout would give them.
                        Rectangle {
                            id: dot
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: 12; height: 12; radius: 6
                            color: rowItem.topicColor ? rowItem.topicColor : ComponentTheme.accent
                        }
                        Column {
                            id: texts
                            anchors.left: dot.right
                            anchors.leftMargin: 12
                            anchors.right: actions.width > 0 ? actions.left : parent.right
                            anchors.rightMargin: 12
                            y: Math.ceil((parent.height - height) / 2)
                            spacing: 2
                            Row {
                                spacing: 8
                                Text {
                                    objectName: "topicRowName"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(Math.ceil(implicitWidth), texts.width - (badge.active ? badge.width + 8 : 0))
                                    height: Math.ceil(implicitHeight)
                                    text: rowItem.name
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    color: ComponentTheme.text
                                }
                                Loader {
                                    id: badge
                                    anchors.verticalCenter: parent.verticalCenter
                                    active: rowItem.team
                                    visible: active
                                    width: Math.ceil(implicitWidth)
                                    height: Math.ceil(implicitHeight)
                                    sourceComponent: SharedTopicBadge {
                                        objectName: "teamTopicRowBadge_" + rowItem.topicIndex
                                    }
                                }
                            }
                            Text {
                                width: parent.width
                                height: Math.ceil(implicitHeight)
                                visible: text.length > 0
                                text: rowItem.sessions
                                elide: Text.ElideRight
                                color: ComponentTheme.textSecondary
                            }
                        }
                        Row {
                            id: actions
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 12
                            ToolbarActionButton {
                                objectName: (rowItem.team ? "teamTopicEdit_" : "topicEdit_") + rowItem.topicIndex
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.ceil(implicitWidth)
                                height: Math.ceil(implicitHeight)
                                visible: rowItem.canEdit
                                compact: rowFrame.narrow
                                iconText: "\uE1F9"
                                label: L10n.t.editTopic
                                tooltip: label
                                // A team row's key is "team:" and the topic's id.
                                onPressed: rowItem.team ? topicDialog.openEditTeam(rowItem.key.substring(5)) : topicDialog.openEdit(rowItem.topicIndex)
                            }
                            ToolbarActionButton {
                                objectName: (rowItem.team ? "teamTopicDelete_" : "topicDelete_") + rowItem.topicIndex
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.ceil(implicitWidth)
                                height: Math.ceil(implicitHeight)
                                visible: rowItem.canDelete
                                compact: rowFrame.narrow
                                iconText: "\uE18E"
                                label: L10n.t.deleteTopic
                                tooltip: label
                                onPressed: {
                                    deleteConfirmation.topicKey = rowItem.key
                                    deleteConfirmation.team = rowItem.team
                                    deleteConfirmation.open()
                                }
                            }
                            ToolbarActionButton {
                                objectName: rowItem.team ? "" : "topicPin_" + rowItem.topicIndex
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.ceil(implicitWidth)
                                height: Math.ceil(implicitHeight)
                                visible: rowItem.canPin
                                compact: rowFrame.narrow
                                iconText: "\uE176"
                                opacity: rowItem.starred ? 1 : 0.45
                                label: rowItem.starred ? L10n.t.unpinTopic : L10n.t.pinTopic
                                tooltip: label
                                onPressed: root.model.togglePin(rowItem.topicIndex)
                            }
                        }
                    }
                }
            }
        }

        // The open topic: beside the list on an extra-large window, else over it; another topic
        // gets a new screen.
        Item {
            objectName: "topicDetailsPane"
            visible: root.model.hasSelection
            anchors { left: root.split ? listPane.right : parent.left; right: parent.right; top: parent.top; bottom: parent.bottom }
            Loader {
                id: topicDetails
                anchors.fill: parent
                // Changes only when another topic opens (a string property notifies only on change).
                property string key: root.model.hasSelection && root.model.detail.key ? root.model.detail.key : ""
                onKeyChanged: {
                    sourceComponent = null
                    if (key.length > 0) sourceComponent = topicDetailsComponent
                }
                Component.onCompleted: if (key.length > 0) sourceComponent = topicDetailsComponent
            }
            Component {
                id: topicDetailsComponent
                TopicDetailsOverlay {
                    topicKey: topicDetails.key
                    onCloseRequested: root.model.close()
                }
            }
        }
    }

    // Creates a topic or edits one of the list.
    TopicDialog {
        id: topicDialog
    }

    // Deleting a topic asks first; the delete then runs without being waited for.
    EditQuestionDialog {
        id: deleteConfirmation
        objectName: "topicDeleteConfirmation"
        // The row asked about, by key: the list may change while the question is open.
        property string topicKey: ""
        // A team topic's delete removes it for the whole team; the sessions stay.
        property bool team: false
        headline: team ? L10n.t.deleteTopicConfirmationTitle : L10n.t.deleteTopic
        body: team ? L10n.t.sharedTopicDeleteBody : L10n.t.deleteTopicConfirmation
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.delete
        onConfirmed: root.model.removeListed(deleteConfirmation.topicKey)
    }
}
