import QtQuick
import QtQuick.Controls
import Rozi

// The tile of one stored session in the sessions list: title, meta line, its look by state (live,
// ticked, open), the finish glint, tap to open or close, long press to start selecting, a swipe
// to the left that uncovers "Delete" through the list actions, and a swipe to the right that opens
// the topic choice and springs back. A plain item with pointer handlers: the sides are made only
// when a swipe starts, so a list of tiles is quick to make. Thin over TranscriptScreen.
Item {
    id: root
    objectName: "sessionTile"
    // The TranscriptScreen controller and the list actions object (none: no swipe).
    property var screen: null
    property var actions: null
    property string shownTitle
    property string shownMeta
    // The session map, fetched only when the tile needs it (a deletion): the list's entries and
    // the tile's row in them.
    property var entries: null
    property int row: -1
    property bool hasAudio: false
    // A session shared with the user, and who shared it ("" without a share record).
    property bool isShared: false
    property string sharedBy
    // The session's keys of an iCloud copy of its recording, for the icon's badge.
    property var audioCloudKeys: ({})
    property string identifier
    property bool isOpen: false
    property bool isChecked: false
    property bool isCurrent: false
    property bool flashing: false
    readonly property string title: shownTitle
    readonly property string meta: shownMeta
    // How many people the user shared this own session with, followed while the tile shows it
    // (-1 while unknown).
    readonly property bool followsShareCount: !isShared && identifier.length > 0 && !!screen
    readonly property int shareCount: followsShareCount ? (screen.shareCountsRevision, screen.shareCountOf(identifier)) : -1
    property string followedShareKey: ""
    function followShareCount() {
        const wanted = followsShareCount ? identifier : ""
        if (wanted === followedShareKey) return
        if (followedShareKey.length > 0 && screen) screen.unfollowShareCount(followedShareKey)
        followedShareKey = wanted
        if (wanted.length > 0) screen.followShareCount(wanted)
    }
    onFollowsShareCountChanged: followShareCount()
    Component.onCompleted: followShareCount()
    Component.onDestruction: if (followedShareKey.length > 0 && screen) screen.unfollowShareCount(followedShareKey)
    function session() { return entries && row >= 0 ? entries.sessionAt(row) : ({}) }
    readonly property bool selectionMode: screen ? screen.isMultiSelectMode : false
    readonly property bool topicsShown: !!(actions && actions.topicActionsAvailable) && identifier.length > 0
    readonly property bool dark: ComponentTheme.dark
    readonly property color fillColor: isCurrent ? (dark ? "#3D2E25" : "#FFF5F0")
                                     : selectionMode && isChecked ? Qt.rgba(0x2B / 255, 0x27 / 255, 0x24 / 255, 0.1)
                                     : isOpen ? (dark ? "#3D2E25" : "#FFF5F0")
                                     : ComponentTheme.card
    readonly property color edgeColor: isCurrent ? (dark ? "#8B4513" : "#FF6B35")
                                     : selectionMode && isChecked ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.2)
                                     : isOpen ? (dark ? "#5A4035" : "#FFD4C4")
                                     : ComponentTheme.cardBorder
    // The width of the uncovered delete side, and how far the topic side may be pulled out.
    readonly property real deleteWidth: 96
    readonly property real topicWidth: 96
    // A swipe to the right files the session under a topic (only where the list offers topics).
    readonly property bool topicSwipeAllowed: swipe.enabled && topicsShown

    // The swipe, as the list and tests drive it: enabled, open, complete (fully open), the delete
    // side once made, and close.
    readonly property QtObject swipe: QtObject {
        readonly property bool enabled: !root.selectionMode && !root.isCurrent && root.actions !== null && root.identifier.length > 0
        readonly property bool complete: root.swipeOpen && !settle.running && content.x <= -root.deleteWidth
        readonly property Item rightItem: deleteSide.item
        readonly property Item leftItem: topicSide.item
        function open(side) { if (enabled) root.swipeOpen = true }
        function close() { root.swipeOpen = false }
    }
    // Closed at once, without the spring (a tile reused for another session).
    function closeSwipeNow() {
        swipeOpen = false
        settle.stop()
        content.x = 0
    }
    property bool swipeOpen: false
    onSwipeOpenChanged: if (!drag.active) spring()
    // Springs the card to the open or the closed place.
    function spring() {
        settle.stop()
        settle.to = swipeOpen ? -deleteWidth : 0
        settle.restart()
    }
    // A tile kept for another session comes back closed, following that session's share count.
    onIdentifierChanged: {
        closeSwipeNow()
        followShareCount()
    }
    readonly property bool swipeAllowed: swipe.enabled
    onSwipeAllowedChanged: if (!swipeAllowed) swipeOpen = false

    implicitHeight: card.implicitHeight + 12
    implicitWidth: 200

    // A reader's row named by the session's title and meta line; Tab reaches it and Space or Enter
    // opens it (or ticks it) as a tap does.
    function activate() {
        if (swipeOpen) { swipe.close(); return }
        if (screen) screen.tapSession(identifier)
    }
    activeFocusOnTab: true
    onActiveFocusChanged: if (activeFocus) RoziStyle.revealInView(root)
    Accessible.role: Accessible.ListItem
    Accessible.name: meta.length > 0 ? title + ", " + meta : title
    Accessible.focusable: true
    Accessible.selectable: selectionMode
    Accessible.selected: selectionMode ? isChecked : isOpen
    Accessible.onPressAction: activate()
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) activate() }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    // Swiping to the left uncovers the delete action; the tile springs back unless it is deleted.
    Loader {
        id: deleteSide
        anchors { right: parent.right; top: parent.top }
        width: root.deleteWidth
        height: card.height
        active: content.x < 0 || root.swipeOpen
        sourceComponent: Component {
            Rectangle {
                objectName: "sessionTileDeleteSide"
                radius: 8
                color: "#D32F2F"
                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\uE18E"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 28
                        color: "white"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: L10n.t.delete
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: "white"
                    }
                }
                TapHandler {
                    onTapped: {
                        root.swipe.close()
                        if (root.actions) root.actions.deleteSessionFromList(root.session())
                    }
                }
            }
        }
    }

    // Swiping to the right uncovers the topic side; let go past its middle, it asks for a topic.
    Loader {
        id: topicSide
        anchors { left: parent.left; top: parent.top }
        width: Math.max(content.x, 0)
        height: card.height
        active: content.x > 0
        sourceComponent: Component {
            Rectangle {
                objectName: "sessionTileTopicSide"
                radius: 8
                color: "#2E7D32"
                clip: true
                Text {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uE0D7"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 28
                    color: "white"
                }
            }
        }
    }

    NumberAnimation {
        id: settle
        target: content
        property: "x"
        duration: 150
        easing.type: Easing.OutCubic
    }

    Item {
        id: content
        width: parent.width
        height: card.height
        Rectangle {
            id: card
            objectName: "sessionTileCard"
            width: parent.width
            implicitHeight: texts.implicitHeight + 24
            radius: 8
            color: root.fillColor
            border.width: root.activeFocus ? 2 : 1
            border.color: root.activeFocus ? ComponentTheme.focusAccent : root.edgeColor
            // Made only in selection mode: most tiles never show it.
            Loader {
                id: checkbox
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                active: root.selectionMode
                sourceComponent: Component {
                    RoziCheckbox {
                        objectName: "sessionTileCheckbox"
                        value: root.isChecked
                        interactive: !root.isCurrent
                        onToggled: if (root.screen) root.screen.toggleSessionSelection(root.identifier)
                    }
                }
            }
            SessionIcon {
                id: icon
                objectName: "sessionTileIcon"
                x: checkbox.active ? checkbox.x + checkbox.width + 12 : 12
                y: 12
                hasAudio: root.hasAudio
                isShared: root.isShared
                session: root.audioCloudKeys
            }
            Column {
                id: texts
                anchors { left: icon.right; leftMargin: 12; right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                spacing: 4
                Text {
                    objectName: "sessionTileTitle"
                    width: parent.width
                    text: root.shownTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 15 * ComponentTheme.textScale
                    lineHeight: 1.4
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: ComponentTheme.text
                }
                Text {
                    objectName: "sessionTileMeta"
                    width: parent.width
                    text: root.shownMeta
                    textFormat: Text.PlainText
                    font.pixelSize: 12 * ComponentTheme.textScale
                    elide: Text.ElideRight
                    color: ComponentTheme.textSecondary
                }
                // Who shared the session with the user, or how many people the user shared it with.
                Row {
                    objectName: "sessionTileShareLine"
                    visible: shareText.text.length > 0
                    width: parent.width
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\ue156"  // share-2
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 11 * ComponentTheme.textScale
                        color: shareText.color
                    }
                    Text {
                        id: shareText
                        objectName: "sessionTileShareText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 4 - 11 * ComponentTheme.textScale
                        text: root.isShared ? (root.sharedBy.length > 0 ? "Shared by " + root.sharedBy : "")
                            : root.shareCount >= 1 ? "Shared with " + root.shareCount + " " + (root.shareCount === 1 ? "person" : "people")
                            : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12 * ComponentTheme.textScale
                        color: root.isShared ? ComponentTheme.textSecondary : "#8A7C75"
                    }
                }
                // The session's topic chip; for an unfiled session with a recap suggestion, the
                // suggestion in its place ("Choose another topic…" opens the chip's dropdown).
                Loader {
                    active: root.topicsShown
                    visible: active
                    width: parent.width
                    sourceComponent: Component {
                        Item {
                            implicitHeight: chip.implicitHeight
                            TopicFilterChip {
                                id: chip
                                objectName: "sessionTileTopicChip"
                                topics: { root.actions.topicsRevision; return root.actions.topicRows() }
                                selectedKey: { root.actions.topicsRevision; return root.actions.topicKeyOf(root.session()) }
                                suggestedTopicName: { root.actions.topicsRevision; return root.actions.suggestedTopicName(root.session(), root.isCurrent) }
                                sessionOf: () => root.session()
                                interactive: !root.selectionMode
                                showCreateOptions: true
                                canCreate: true
                                canCreateFromSession: true
                                canViewTopic: true
                                onTopicSelected: (key) => root.actions.chooseTopicFromTile(root.session(), key, root.isCurrent)
                                onViewTopicRequested: root.actions.viewTopicFromTile(root.session())
                                onCreateNewTopicRequested: root.actions.createTopicFromTile(root.session(), false, root.isCurrent)
                                onCreateTopicFromSessionRequested: root.actions.createTopicFromTile(root.session(), true, root.isCurrent)
                                onSuggestionAccepted: root.actions.acceptSuggestionFromTile(root.session(), root.isCurrent)
                                onSuggestionDismissed: root.actions.dismissSuggestionFromTile(root.session())
                            }
                        }
                    }
                }
            }
            // The one-off glint after the session's finalization has ended.
            Loader {
                anchors.fill: parent
                active: root.flashing
                sourceComponent: Component { GlintSweep { radius: 8 } }
            }
        }
        // A tap opens or closes the session (or ticks it), or closes an open swipe; a long press
        // starts selecting.
        TapHandler {
            onTapped: root.activate()
            onLongPressed: if (root.screen && !root.selectionMode && !root.isCurrent) root.screen.enterMultiSelect(root.identifier)
        }
        DragHandler {
            id: drag
            enabled: root.swipe.enabled
            target: null
            yAxis.enabled: false
            property real startX: 0
            onActiveChanged: {
                if (active) {
                    settle.stop()
                    startX = content.x
                } else {
                    // A pull cut short by selection or by the session starting here asks nothing.
                    const assign = root.topicSwipeAllowed && content.x > root.topicWidth / 2
                    root.swipeOpen = content.x < -root.deleteWidth / 2
                    root.spring()
                    if (assign && root.actions) root.actions.assignTopicFromSwipe(root.session())
                }
            }
            onTranslationChanged: if (active) content.x = Math.max(-root.deleteWidth, Math.min(root.topicSwipeAllowed ? root.topicWidth : 0, startX + translation.x))
        }
    }
}
