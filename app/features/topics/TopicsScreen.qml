import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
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
                textFormat: Text.PlainText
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
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 56
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "topicsEmptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.t.noTopicsYet
                    textFormat: Text.PlainText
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
                spacing: 12
                topMargin: 8
                bottomMargin: 16
                leftMargin: 16
                rightMargin: 16
                // Kept and rebound as the rows change; rows scrolled out of view are reused.
                reuseItems: true
                // Rows are made only where they show: a new order rebinds only the tiles in view,
                // and a scroll takes its tiles from the reused ones.
                cacheBuffer: 0
                // No highlight follows the current row: its default resize animation would run for
                // seconds after each change of the rows, drawing frames of nothing.
                highlightFollowsCurrentItem: false
                // Once the list has been shown, the glyphs and fonts that a new order's tiles
                // would first need are loaded in idle moments (the tiles' and dividers' text, the
                // icon catalogue).
                Timer {
                    id: warmUp
                    property bool done: false
                    running: list.visible && !done
                    interval: 100
                    onTriggered: {
                        done = true
                        root.model.warmUpTileText([Qt.font({ pixelSize: 14.5 * ComponentTheme.textScale, weight: Font.Medium }),
                                                   Qt.font({ pixelSize: 14.5 * ComponentTheme.textScale }),
                                                   Qt.font({ pixelSize: 11.5 * ComponentTheme.textScale }),
                                                   Qt.font({ weight: Font.DemiBold })],
                                                  Qt.font({ family: ComponentTheme.iconFontFamily, pixelSize: 76 }),
                                                  list.GraphicsInfo.api === GraphicsInfo.Software)
                    }
                }
                // A new order starts at its top.
                readonly property int order: root.model.sortIndex
                onOrderChanged: positionViewAtBeginning()
                // Rows that changed kind have gone: their delegates go back to the pools now, for
                // the rows that replace them. Unless a new order replaced them (told after its
                // rows, so the order read now is already the new one), the row at the top of the
                // view is at the top again afterwards; if it went, the next one below it that
                // stayed. A list at its top stays there.
                property var keptPlace: null
                // The keys of the shown rows from the view's top down (until the next layout their
                // delegates still hold the rows that went) and how far the top is into the first.
                function placeOfTopRow() {
                    const rows = []
                    const shown = contentItem.children
                    for (let i = 0; i < shown.length; ++i) {
                        const row = shown[i]
                        if (row.objectName === "topicsListRow" && row.visible && row.y + row.height > contentY) rows.push(row)
                    }
                    rows.sort((a, b) => a.y - b.y)
                    return { keys: rows.map(row => row.key), offset: contentY - (rows.length > 0 ? rows[0].y : 0), contentY: contentY }
                }
                function bounded(y) {
                    return Math.max(originY - topMargin, Math.min(y, originY + contentHeight + bottomMargin - height))
                }
                Connections {
                    target: root.model.rows
                    function onReplacedRowsRemoved() {
                        list.keptPlace = root.model.sortIndex === list.order && !list.atYBeginning ? list.placeOfTopRow() : null
                        list.forceLayout()
                    }
                    function onReplacedRowsInserted() {
                        const place = list.keptPlace
                        list.keptPlace = null
                        if (!place) return
                        for (let k = 0; k < place.keys.length; ++k) {
                            const at = root.model.rows.rowOfKey(place.keys[k])
                            if (at < 0) continue
                            list.positionViewAtIndex(at, ListView.Beginning)
                            const row = list.itemAtIndex(at)
                            // As far into the row as before.
                            if (k === 0 && row) list.contentY = list.bounded(row.y + place.offset)
                            return
                        }
                        list.contentY = list.bounded(place.contentY)
                    }
                }
                // Topics and the few other rows (year dividers, group headings, the team list's
                // error line) come from reuse pools of their own: a new order that puts dividers
                // where tiles were makes no tile, and a divider carries no hidden tile.
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice {
                        roleValue: "topic"
                        delegate: Item {
                            id: rowItem
                            required property string kind
                            required property string key
                            required property int topicIndex
                            required property string name
                            required property bool starred
                            required property bool team
                            required property bool canPin
                            required property string description
                            required property string accent
                            required property string iconGlyph
                            required property string iconEmoji
                            required property string activity
                            required property bool restricted
                            required property bool shared
                            required property string sharedOwner
                            required property string sharedOwnerShort
                            required property int shareCount
                            required property bool selected
                            // What the screenshot probe reports of a row.
                            objectName: "topicsListRow"
                            readonly property string title: name
                            readonly property string meta: team ? "team" : kind
                            width: list.width - list.leftMargin - list.rightMargin
                            height: tile.implicitHeight
                            // The outgoing-share count of an own topic is followed while its tile shows.
                            property string followedKey: ""
                            function follow() {
                                const wanted = !team && !shared ? key : ""
                                if (wanted === followedKey || !root.model) return
                                if (followedKey.length > 0) root.model.unfollowShareCount(followedKey)
                                followedKey = wanted
                                if (wanted.length > 0) root.model.followShareCount(wanted)
                            }
                            function unfollow() {
                                if (followedKey.length > 0 && root.model) root.model.unfollowShareCount(followedKey)
                                followedKey = ""
                            }
                            onKeyChanged: follow()
                            onSharedChanged: follow()
                            Component.onCompleted: follow()
                            Component.onDestruction: unfollow()
                            // A pooled row is only culled by the view: hidden, it is not taken for
                            // a shown row (by the screenshot probe, for one).
                            ListView.onPooled: {
                                unfollow()
                                visible = false
                            }
                            ListView.onReused: {
                                visible = true
                                follow()
                            }

                            TopicListTile {
                                id: tile
                                objectName: (rowItem.team ? "teamTopicRow_" : "topicRow_") + rowItem.topicIndex
                                // At most 760 pixels of rows, centred.
                                width: Math.min(760, parent.width)
                                x: Math.round((parent.width - width) / 2)
                                rowIndex: rowItem.topicIndex
                                moreName: (rowItem.team ? "teamTopicMore_" : "topicMore_") + rowItem.topicIndex
                                accordion: !root.model.extraLarge
                                selected: rowItem.selected
                                name: rowItem.name
                                description: rowItem.description
                                accent: rowItem.accent ? rowItem.accent : "#a7f3d0"
                                iconGlyph: rowItem.iconGlyph
                                iconEmoji: rowItem.iconEmoji
                                activity: rowItem.activity
                                starred: rowItem.starred
                                team: rowItem.team
                                restricted: rowItem.restricted
                                shared: rowItem.shared
                                sharedOwner: rowItem.sharedOwner
                                sharedOwnerShort: rowItem.sharedOwnerShort
                                shareCount: rowItem.shareCount
                                canShare: !rowItem.team
                                canPin: rowItem.canPin
                                onTapped: rowItem.team ? root.model.openTeam(rowItem.topicIndex) : root.model.open(rowItem.topicIndex)
                                onMenuRequested: (anchor) => actionsMenu.openFor(rowItem, anchor, 0, anchor.height + 4, false)
                                onContextMenuRequested: (x, y) => actionsMenu.openFor(rowItem, tile, x, y, true)
                            }
                        }
                    }
                    // A year divider, a group heading ("Team", "Personal") or the team list's error line.
                    DelegateChoice {
                        delegate: Item {
                            id: dividerRow
                            required property string kind
                            required property string key
                            required property string label
                            objectName: "topicsListRow"
                            readonly property string title: label
                            readonly property string meta: kind
                            width: list.width - list.leftMargin - list.rightMargin
                            height: dividerText.implicitHeight
                            ListView.onPooled: visible = false
                            ListView.onReused: visible = true
                            Text {
                                id: dividerText
                                objectName: dividerRow.kind === "group" ? "topicsGroup_" + dividerRow.key
                                            : dividerRow.kind === "error" ? "topicsTeamLoadFailed"
                                            : "topicsDivider_" + dividerRow.label
                                // Where the tiles start.
                                x: Math.round((parent.width - Math.min(760, parent.width)) / 2)
                                leftPadding: 4
                                topPadding: 8
                                text: dividerRow.label
                                textFormat: Text.PlainText
                                font.weight: dividerRow.kind === "error" ? Font.Normal : Font.DemiBold
                                color: dividerRow.kind === "error" ? ComponentTheme.errorRed : ComponentTheme.textSecondary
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

    // The rows' more-actions and right-click menus: one for all rows, filled for the row it opens
    // for (the right-click menu has no invite and slightly smaller items).
    Menu {
        id: actionsMenu
        objectName: "topicActionsMenu"
        property string rowKey: ""
        property int rowIndex: -1
        property bool rowTeam: false
        property bool rowStarred: false
        property string rowName: ""
        property bool context: false
        property var actions: []
        function openFor(row, anchor, x, y, contextMenu) {
            rowKey = row.key
            rowIndex = row.topicIndex
            rowTeam = row.team
            rowStarred = row.starred
            rowName = row.name
            context = contextMenu
            actions = root.model.menuActions(row.key, contextMenu)
            if (actions.length > 0) popup(anchor, x, y)
        }
        onClosed: actions = []
        Repeater {
            model: actionsMenu.actions
            delegate: MenuItem {
                id: entry
                required property string modelData
                readonly property bool danger: modelData === "delete"
                readonly property string prefix: actionsMenu.rowTeam ? "teamTopic" : "topic"
                objectName: prefix + ({ pin: "Pin_", edit: "Edit_", share: "Invite_", "delete": "Delete_" })[modelData] + actionsMenu.rowIndex
                implicitHeight: actionsMenu.context ? 36 : 40
                contentItem: Row {
                    spacing: 10
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "topicActionIcon"
                        // Unpin shows the crossed-out pin.
                        text: entry.modelData === "pin" ? (actionsMenu.rowStarred ? "\uE2B6" : "\uE259")
                            : ({ edit: "\uE1F9", share: "\uE1A2", "delete": "\uE18E" })[entry.modelData]
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: actionsMenu.context ? 14 : 16
                        color: entry.danger ? ComponentTheme.errorRed : ComponentTheme.text
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData === "pin" ? (actionsMenu.rowStarred ? L10n.t.unpinTopic : L10n.t.pinTopic)
                            : entry.modelData === "edit" ? L10n.t.edit
                            : entry.modelData === "share" ? L10n.t.inviteToTopic : L10n.t.delete
                        font.pixelSize: actionsMenu.context ? 13 : 14
                        color: entry.danger ? ComponentTheme.errorRed : ComponentTheme.text
                    }
                }
                onTriggered: root.runAction(modelData, actionsMenu.rowKey, actionsMenu.rowIndex, actionsMenu.rowTeam, actionsMenu.rowName)
            }
        }
    }

    // A chosen action, for the row it was chosen on (asked again: the list may have changed).
    function runAction(action, key, index, team, name) {
        if (root.model.menuActions(key, false).indexOf(action) < 0) return
        index = root.model.listedIndex(key)
        if (action === "pin") root.model.togglePin(index)
        else if (action === "edit") team ? topicDialog.openEditTeam(key.substring(5)) : topicDialog.openEdit(index)
        else if (action === "share") {
            shareSheet.active = false
            shareSheet.active = true
            shareSheet.item.openFor("topic", root.model.shareId(key), name, false)
        } else if (action === "delete") {
            deleteConfirmation.topicKey = key
            deleteConfirmation.team = team
            deleteConfirmation.open()
        }
    }

    // "Invite to Topic": a new share sheet each time, on the e-mail invitation.
    Loader {
        id: shareSheet
        objectName: "topicsShareSheetLoader"
        active: false
        sourceComponent: ShareDialog {}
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
