import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Sessions screen, page 1 of the main window: the list layout (top bar, the sessions, the bulk
// bar, the selected session's details stacked over it) or, on an extra-large window with a
// selection, the split layout (the list in a 300-pixel pane beside the details). Thin over the
// TranscriptScreen controller.
Item {
    id: root
    objectName: "sessionsScreen"
    // The controller; a test may hand in its own.
    property var screen: AppShell.transcriptScreen
    // The list actions (the swipe's "Delete"); none leaves the tiles without a swipe.
    property var actions: SessionListActions
    // The details overlay's sources (the App's unless a test hands in its own).
    property var detailsSources: AppShell.sessionDetailsSources
    readonly property string layout: screen ? screen.layout : "list"
    // The audio, online-video and meeting-history imports of the bars' import menu, which the main
    // window opens.
    signal mediaImportRequested(string kind)

    function shownOnce() { if (screen && visible) screen.screenShown() }

    // The keyboard goes back to the row whose details closed (←, Escape, the frame's "Sessions"),
    // else to the list. `openedRow` names the row that opened them ("" when none shown takes the
    // focus); the shown list answers `rowFocusWanted`.
    readonly property bool detailsOpen: !!screen && (screen.hasSelection || screen.teammateOpen)
    property string openedRow: ""
    property bool rowFocusPending: false
    signal rowFocusWanted(string rowIdentifier)
    onDetailsOpenChanged: {
        // On opening, the open mark reaches the rows after this and names the row again.
        if (detailsOpen) openedRow = ""
        rowFocusPending = !detailsOpen && keyboardMayGoBack()
        if (rowFocusPending) Qt.callLater(root.giveRowFocus)
        if (!detailsOpen) detailsRelease.restart()
    }
    // Closed details give back what they held: a moment after they are gone (their items are
    // deleted late, the list is back on screen), the script heap is collected and the freed pages
    // returned, so the list costs what it did before they opened.
    Timer {
        id: detailsRelease
        interval: 1000
        onTriggered: {
            if (root.detailsOpen || !root.screen) return
            gc()
            root.screen.releaseClosedDetails()
        }
    }
    // Whether the keyboard may go back to the list: details closed in the background (a sync, a
    // deletion) leave alone a text field the user types in and anything outside the page (the
    // sidebar, another pane).
    function keyboardMayGoBack() {
        const w = root.Window.window
        const focused = w ? w.activeFocusItem : null
        if (!focused || !focused.visible || focused === w.contentItem) return true
        for (let p = root; p; p = p.parent) if (p === focused) return true
        for (let p = focused; p; p = p.parent) {
            if (p.objectName === "sessionDetailsHost") return true
            if (p === root) return !("cursorPosition" in focused)
        }
        return false
    }
    function giveRowFocus() {
        if (!rowFocusPending) return
        rowFocusPending = false
        if (!detailsOpen && visible) rowFocusWanted(openedRow)
    }

    // System back (Escape or the mouse back button) wherever focus is on the page, in either layout:
    // it closes an open detail (the split layout's details pane, the details over the list) and
    // stays; with none open the page may be left.
    Keys.onEscapePressed: event => { event.accepted = !!root.screen && root.screen.back() }
    TapHandler {
        objectName: "sessionsBackButtonHandler"
        acceptedButtons: Qt.BackButton
        onTapped: if (root.screen) root.screen.back()
    }
    Component.onCompleted: shownOnce()
    onVisibleChanged: shownOnce()
    onScreenChanged: shownOnce()

    Loader {
        id: listLayoutLoader
        objectName: "sessionsListLayout"
        anchors.fill: parent
        active: root.layout === "list"
        sourceComponent: Component {
            EntranceFade {
                Item {
                    id: listLayout
                    width: root.width
                    height: root.height
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 0
                        // Under the details nothing of the list takes a tap: one landing where the
                        // details (or a sheet over them) does not take it would open another session.
                        enabled: !listDetails.active
                        // Once the details cover it, the list leaves the reader's tree and the Tab
                        // chain too (it keeps its place).
                        visible: !listDetails.active || listDetails.status !== Loader.Ready
                        SessionsTopBar {
                            Layout.fillWidth: true
                            screen: root.screen
                            transcriptImportHost: transcriptImport
                            onMergeRequested: mergeSessions.ensure().open()
                            onRefreshRequested: if (root.screen) root.screen.refreshSessions()
                            onMediaImportRequested: kind => root.mediaImportRequested(kind)
                        }
                        SessionsView { Layout.fillWidth: true; Layout.fillHeight: true; topFade: true }
                        // Built only while sessions are ticked: most visits never show it.
                        Loader {
                            Layout.fillWidth: true
                            active: !!root.screen && root.screen.isMultiSelectMode && root.screen.selectedSessionIds.length > 0
                            visible: active
                            sourceComponent: Component { SessionBulkActionsBar { screen: root.screen } }
                        }
                    }
                    // The selected session's details, over the list.
                    Loader {
                        id: listDetails
                        anchors.fill: parent
                        active: !!root.screen && (root.screen.hasSelection || root.screen.teammateOpen)
                        sourceComponent: detailsComponent
                        // The list under the details is disabled, which takes the focus from the tile
                        // or control that opened them: the details take it, so that Escape reaches the
                        // page's system back wherever the opening click left the focus.
                        onLoaded: item.forceActiveFocus()
                    }
                }
            }
        }
    }

    Loader {
        id: splitLayoutLoader
        objectName: "sessionsSplitLayout"
        anchors.fill: parent
        active: root.layout === "split"
        sourceComponent: Component {
            EntranceFade {
                ColumnLayout {
                    width: root.width
                    height: root.height
                    spacing: 0
                    SessionsSplitTopBar {
                        Layout.fillWidth: true
                        screen: root.screen
                        transcriptImportHost: transcriptImport
                        onMergeRequested: mergeSessions.ensure().open()
                        onRefreshRequested: if (root.screen) root.screen.refreshSessions()
                        onMediaImportRequested: kind => root.mediaImportRequested(kind)
                    }
                    // Nothing to list and nothing running: the empty view across the whole width.
                    Loader {
                        objectName: "sessionsSplitEmptyView"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: active
                        active: !!root.screen && root.screen.splitShowsEmpty
                        sourceComponent: Component { SessionsView {} }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: !root.screen || !root.screen.splitShowsEmpty
                        spacing: 0
                        SessionsView { Layout.preferredWidth: 300; Layout.fillHeight: true; topFade: true; bottomFade: true }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            spacing: 0
                            SessionHiddenByFilterNotice {
                                screen: root.screen
                                Layout.fillWidth: true
                                Layout.margins: 12
                                visible: !!root.screen && root.screen.selectedHiddenByFilter
                            }
                            Loader {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                sourceComponent: detailsComponent
                            }
                        }
                    }
                }
            }
        }
    }

    // The plan editor and the week page over the screen; opening one closes the open session.
    PlannedSessionPageLayer {
        anchors.fill: parent
        host: root.layout === "split" ? splitLayoutLoader : listLayoutLoader
        covered: !!root.screen && root.screen.hasSelection
        onPageOpened: if (root.screen && root.screen.hasSelection) root.screen.closeSelection()
    }

    // Merging two of the user's sessions into a new one, from the bars' "Merge Sessions".
    DeferredLoader {
        id: mergeSessions
        sourceComponent: Component { MergeSessionsScreen {} }
    }

    // The bars' "Import Transcript": hosted here, so that the dialog and the import it runs outlive
    // the bars, which are made anew when the layout changes.
    QtObject {
        id: transcriptImport
        function start() { transcriptImportLoader.ensure().start() }
    }
    DeferredLoader {
        id: transcriptImportLoader
        sourceComponent: Component { TranscriptImportDialog { parent: Overlay.overlay } }
    }

    // The details of the selected session, made anew for every other session (its details key).
    Component {
        id: detailsComponent
        Item {
            id: details
            objectName: "sessionDetailsHost"
            // A teammate's shared session when one is open, else the own selected session.
            readonly property string key: !root.screen ? ""
                                        : root.screen.teammateOpen ? "teammate:" + root.screen.teammateKey
                                        : root.screen.detailsKey
            Loader {
                id: keyed
                anchors.fill: parent
                property string madeFor: ""
                sourceComponent: details.key.startsWith("teammate:") ? teammateComponent : ownComponent
                Component {
                    id: teammateComponent
                    TeammateSessionView {}
                }
                Component {
                    id: ownComponent
                    SessionDetailsOverlay {
                        sources: root.detailsSources
                        session: root.screen ? root.screen.selectedSession : ({})
                        isActive: !!root.screen && root.screen.selectedIsLive
                        embedded: root.layout === "split"
                        onCloseRequested: if (root.screen) root.screen.closeSelection()
                        // "View" after a window drop opens the notes files of the session shown here.
                        onOverlayChanged: if (overlay && AppShell.drop)
                            AppShell.drop.notesFilesReady(session && session.firestore_id ? String(session.firestore_id) : "", overlay)
                    }
                }
                Connections {
                    target: details
                    function onKeyChanged() {
                        keyed.active = false
                        keyed.active = true
                    }
                }
            }
        }
    }

    // The scrolling part: the skeleton, an empty state or the list of entries.
    component SessionsView: Item {
        id: view
        property bool topFade: false
        property bool bottomFade: false
        readonly property string state_: root.screen ? root.screen.viewState : "empty"
        // The list is made the first time it shows, then kept: an account without sessions never
        // makes it, and a filter that empties it for a while keeps its place.
        property bool listMade: false
        onState_Changed: if (state_ === "list") listMade = true
        Component.onCompleted: if (state_ === "list") listMade = true
        clip: true

        // The placeholder rows while the sessions load. Built only while it shows: a list that
        // opens loaded never makes its hidden rows.
        Loader {
            anchors.fill: parent
            active: view.state_ === "skeleton"
            sourceComponent: SkeletonList {}
        }

        // The empty view without sessions (a tap starts one): built while it shows, at its width, so its texts are laid out once.
        Loader {
            anchors.fill: parent
            active: view.state_ === "empty" && view.width > 0
            sourceComponent: Flickable {
                id: emptyView
                objectName: "sessionsEmptyView"
                anchors.fill: parent
                readonly property real plannedHeight: emptyPlanned.shown ? emptyPlanned.implicitHeight + 16 : 0
                contentHeight: Math.max(height, plannedHeight + emptyCard.height + 48)
                // Without sessions the planned-sessions panel still heads the page, above the empty view.
                PlannedSessionsSection {
                    id: emptyPlanned
                    x: PlannedRailLayout.margin(view.width)
                    y: 8
                    width: view.width - 2 * x
                    showIntro: false
                }
                Rectangle {
                    id: emptyCard
                    objectName: "sessionsEmptyCard"
                    x: (emptyView.width - width) / 2
                    y: Math.max(emptyView.plannedHeight + 16, (emptyView.height - height + emptyView.plannedHeight) / 2)
                    width: Math.min(400, view.width - 32)
                    height: emptyColumn.implicitHeight + 48
                    radius: 16
                    color: ComponentTheme.surface
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 12; rightMargin: 12 }
                        height: 3
                        color: "#E26515"
                    }
                    // Bound, not anchored (anchors apply after its texts are laid out): one layout each.
                    Column {
                        id: emptyColumn
                        x: 24; y: 24; width: emptyCard.width - 48; spacing: 16
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: L10n.t.sessionsEmptyTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 24
                            font.weight: Font.Bold
                            wrapMode: Text.WordWrap
                            color: ComponentTheme.text
                        }
                        Text {
                            objectName: "sessionsEmptyDescription"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: root.screen ? root.screen.emptyDescription : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            lineHeight: 1.6
                            wrapMode: Text.WordWrap
                            color: ComponentTheme.onSurfaceVariant
                        }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 48
                            height: 2
                            color: Qt.rgba(0xE2 / 255, 0x65 / 255, 0x15 / 255, 0.25)
                        }
                        // One centred text; the start button's badge (the white logo on the brand orange)
                        // sits inline where the hint names the button. Styled, not rich, text: it lays out
                        // without a text document and reads the badge before its first frame.
                        Text {
                            objectName: "sessionsEmptyStartHint"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            textFormat: Text.StyledText
                            text: root.screen ? root.screen.startHintHtml : ""
                            font.pixelSize: 15
                            color: ComponentTheme.onSurfaceVariant
                        }
                    }
                    TapHandler { onTapped: if (root.screen) root.screen.startSession() }
                }
            }
        }

        // Sessions are loaded but none passes the filter. Built only while that is so.
        Loader {
            anchors.centerIn: parent
            active: view.state_ === "filteredEmpty"
            sourceComponent: Column {
                objectName: "sessionsFilteredEmptyView"
                width: Math.min(view.width - 32, 360)
                spacing: 12
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\uE29A"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 36
                    color: ComponentTheme.onSurfaceVariant
                }
                Text {
                    objectName: "sessionsFilteredEmptyText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.screen ? root.screen.filteredEmptyText : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: ComponentTheme.text
                }
                RoziPrimaryButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !!root.screen && root.screen.moreMatchesAvailable
                    label: root.screen && root.screen.isLoadingMore ? L10n.t.sessionFilterLoadingMore : L10n.t.sessionFilterLoadMoreMatches
                    hasAction: !!root.screen && !root.screen.isLoadingMore
                    onClicked: root.screen.loadMoreSessions()
                }
                Button {
                    anchors.horizontalCenter: parent.horizontalCenter
                    flat: true
                    text: L10n.t.sessionFilterEmptyResultClear
                    onClicked: if (root.screen) root.screen.clearSessionFilters()
                }
            }
        }

        Loader {
            id: listLoader
            anchors.fill: parent
            visible: view.state_ === "list"
            active: view.listMade
            sourceComponent: Component {
                ListView {
                    id: list
                    objectName: "sessionsList"
                    model: root.screen ? root.screen.entries : null
                    readonly property real side: PlannedRailLayout.margin(width)
                    readonly property real maxExtent: Math.max(0, contentHeight + topMargin + bottomMargin - height)
                    topMargin: 8
                    bottomMargin: 8
                    // Until the user scrolls, the list stays at its top while the panel above it grows. The
                    // header's height changes while the view makes and lays out the header; positioning the
                    // view right then would make the header anew inside its own making (a crash), so it waits
                    // for the next turn of the event loop.
                    property bool userScrolled: false
                    onMovementStarted: userScrolled = true
                    function keepAtTop() { if (!userScrolled) Qt.callLater(list.positionAtTopUnlessScrolled) }
                    function positionAtTopUnlessScrolled() { if (!userScrolled) positionViewAtBeginning() }
                    // The note under the list and the panel above it come from files of their own: the view
                    // keeps each one's last making state, sized by the whole file its component is read
                    // from, for as long as the list stands (some 600 kB each when read from this one).
                    readonly property var screen: root.screen
                    footer: listFooter
                    // The invitation to connect a calendar (or turn on meeting reminders) above the sessions,
                    // made while the list shows (the empty view has its own).
                    header: view.state_ === "list" ? listHeader : null
                    readonly property Component listFooter: Qt.createComponent("SessionsListFooter.qml")
                    readonly property Component listHeader: Qt.createComponent("SessionsListHeader.qml")
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    // A new filter or sort rebinds the shown tiles in place; tiles scrolled out of view are reused.
                    reuseItems: true
                    ScrollBar.vertical: ScrollBar {}
                    onContentYChanged: if (root.screen && visible) root.screen.listScrolled(maxExtent, contentY + topMargin)
                    // Pull to refresh: a release well past the top reloads the list.
                    onDragEnded: if (root.screen && contentY + topMargin < -64) root.screen.refreshSessions()
                    NumberAnimation { id: scrollAnimation; target: list; property: "contentY"; duration: 300; easing.type: Easing.OutCubic }
                    Connections {
                        target: root.screen
                        function onListRestarted() { list.positionViewAtBeginning() }
                    }
                    Connections {
                        target: root.screen
                        function onScrollRequested(offset) {
                            scrollAnimation.to = Math.max(0, Math.min(offset, list.maxExtent)) - list.topMargin
                            scrollAnimation.restart()
                        }
                    }
                    // Gives the keyboard to the row `focusRow` when it is shown, else to the list; a list
                    // whose layout was just made answers once it has its height.
                    property bool focusWanted: false
                    property string focusRow: ""
                    function takeRowFocus() {
                        if (!focusWanted) return
                        if (!visible || !enabled) { focusWanted = false; return }
                        if (height <= 0) return
                        focusWanted = false
                        forceLayout()
                        if (focusRow.length > 0) {
                            const rows = contentItem.children  // pooled rows keep their identifier: live ones only
                            for (let i = 0; i < rows.length; ++i) {
                                if (rows[i].rowIdentifier === focusRow && itemAtIndex(rows[i].index) === rows[i] && rows[i].takeFocus()) return
                            }
                        }
                        forceActiveFocus(Qt.OtherFocusReason)
                    }
                    onHeightChanged: if (focusWanted) Qt.callLater(list.takeRowFocus)
                    Connections {
                        target: root
                        function onRowFocusWanted(rowIdentifier) {
                            list.focusRow = rowIdentifier
                            list.focusWanted = true
                            list.takeRowFocus()
                        }
                    }
                    delegate: Item {
                        id: entry
                        required property string kind
                        required property string title
                        required property string meta
                        required property int index
                        required property bool hasAudio
                        required property bool isShared
                        required property string sharedBy
                        required property var audioCloudKeys
                        required property string identifier
                        required property string heading
                        required property string day
                        required property bool expanded
                        required property bool isOpen
                        required property bool isChecked
                        required property bool isCurrent
                        required property bool flashing
                        required property bool paused
                        readonly property bool isSession: kind === "session"
                        // The identifier the keyboard comes back to once the details close: a stored
                        // session's row, or the running session's card.
                        readonly property string rowIdentifier: isSession ? identifier : kind === "live" || kind === "remote" ? "card:" + kind : ""
                        function takeFocus() {
                            const target = isSession ? tile : content.item ? content.item.keyTarget : undefined
                            if (!target || !target.visible) return false
                            target.forceActiveFocus(Qt.OtherFocusReason)
                            return true
                        }
                        // A teammate's row takes no focus: its details give the keyboard back to the list.
                        function noteOpen() { if (isOpen) root.openedRow = rowIdentifier }
                        onIsOpenChanged: noteOpen()
                        Component.onCompleted: noteOpen()
                        // Centred in the page, at most 760 pixels wide, 16 at least from each side.
                        width: ListView.view ? ListView.view.width : 0
                        height: isSession ? tile.implicitHeight : content.item ? content.item.implicitHeight : 0
                        // A reused tile comes back closed, whatever its last session showed.
                        ListView.onReused: tile.closeSwipeNow()
                        // Most entries are stored sessions: their tile is made with the entry, at its width,
                        // rather than through a loader; the other kinds are loaded.
                        SessionTile {
                            id: tile
                            x: list.side
                            width: parent.width - 2 * list.side
                            visible: entry.isSession
                            screen: root.screen
                            actions: entry.isSession ? root.actions : null
                            shownTitle: entry.title
                            shownMeta: entry.meta
                            entries: root.screen ? root.screen.entries : null
                            row: entry.index
                            hasAudio: entry.hasAudio
                            isShared: entry.isSession && entry.isShared
                            sharedBy: entry.isSession ? entry.sharedBy : ""
                            audioCloudKeys: entry.isSession ? entry.audioCloudKeys : ({})
                            identifier: entry.isSession ? entry.identifier : ""
                            isOpen: entry.isOpen
                            isChecked: entry.isChecked
                            isCurrent: entry.isCurrent
                            flashing: entry.isSession && entry.flashing
                        }
                        Loader {
                            id: content
                            x: list.side
                            width: parent.width - 2 * list.side
                            active: !entry.isSession
                            sourceComponent: entry.kind === "teammate" ? teammateTileComponent
                                           : entry.kind === "year" ? yearComponent
                                           : entry.kind === "day" ? dayComponent
                                           : entry.kind === "live" || entry.kind === "remote" ? liveComponent
                                           : entry.kind === "processing" ? processingComponent
                                           : entry.kind === "loadMore" ? loadMoreComponent
                                           : spinnerComponent
                        }
                        // A session a teammate shared: the shared mark, title, details and its owner.
                        Component {
                            id: teammateTileComponent
                            TeammateSessionRow {
                                title: entry.title
                                meta: entry.meta
                                sharedBy: entry.heading
                                isOpen: entry.isOpen
                                onActivated: if (root.screen) root.screen.tapSession(entry.identifier)
                            }
                        }
                        Component {
                            id: yearComponent
                            Text {
                                objectName: "sessionsYearHeading"
                                text: entry.heading
                                textFormat: Text.PlainText
                                topPadding: 8
                                bottomPadding: 8
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: ComponentTheme.textSecondary
                            }
                        }
                        Component {
                            id: dayComponent
                            SessionDateHeader {
                                text: entry.heading
                                expanded: entry.expanded
                                onToggled: if (root.screen) root.screen.toggleDay(entry.day)
                            }
                        }
                        Component {
                            id: liveComponent
                            Item {
                                objectName: entry.kind === "live" ? "sessionsLiveTile" : "sessionsRemoteTile"
                                readonly property Item keyTarget: liveCard
                                implicitHeight: liveCard.height + 12
                                Rectangle {
                                    id: liveCard
                                    width: parent.width
                                    height: liveRow.implicitHeight + 24
                                    radius: 8
                                    color: ComponentTheme.card
                                    border.width: activeFocus ? 2 : 1
                                    border.color: activeFocus ? ComponentTheme.focusAccent : LiveSessionColors.of(entry.kind === "live" && entry.paused, ComponentTheme.dark).border
                                    // A reader's row; Tab reaches it and Space or Enter opens it as a tap does.
                                    activeFocusOnTab: true
                                    onActiveFocusChanged: if (activeFocus) RoziStyle.revealInView(liveCard)
                                    Accessible.role: Accessible.ListItem
                                    Accessible.name: entry.title
                                    Accessible.focusable: true
                                    Accessible.onPressAction: open()
                                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) open() }
                                    Keys.onReturnPressed: open()
                                    Keys.onEnterPressed: open()
                                    RowLayout {
                                        id: liveRow
                                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                                        spacing: 12
                                        Text {
                                            text: entry.kind === "live" && entry.paused ? "\uE0CC" : "\uE55A"
                                            textFormat: Text.PlainText
                                            font.family: ComponentTheme.iconFontFamily
                                            font.pixelSize: 20
                                            color: ComponentTheme.icon
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 4
                                            LiveSessionStatusLabel {
                                                visible: !liveCard.showsButton
                                                paused: entry.kind === "live" && entry.paused
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: entry.title
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                font.pixelSize: 15 * ComponentTheme.textScale
                                                color: ComponentTheme.text
                                            }
                                            // The live session's topic chip, below the title on a narrow card.
                                            Loader {
                                                active: liveCard.showsTopic && !liveCard.wide
                                                visible: active
                                                sourceComponent: liveTopicChip
                                            }
                                        }
                                        Loader {
                                            active: liveCard.showsTopic && liveCard.wide
                                            visible: active
                                            sourceComponent: liveTopicChip
                                        }
                                        // On a wide card the status is a button at the right end.
                                        LiveSessionStatusButton {
                                            objectName: "sessionsLiveTileStatusButton"
                                            visible: liveCard.showsButton
                                            paused: entry.kind === "live" && entry.paused
                                            onClicked: liveCard.open()
                                        }
                                    }
                                    readonly property bool showsButton: !!root.screen && root.screen.liveTileShowsStatusButton(entry.kind === "live", width, ComponentTheme.textScale)
                                    readonly property bool wide: width > 500
                                    readonly property bool showsTopic: {
                                        if (entry.kind !== "live" || !root.actions) return false
                                        root.actions.topicsRevision
                                        return root.actions.liveTopicShown()
                                    }
                                    Component {
                                        id: liveTopicChip
                                        TopicFilterChip {
                                            objectName: "sessionsLiveTileTopicChip"
                                            topics: { root.actions.topicsRevision; return root.actions.topicRows() }
                                            selectedKey: { root.actions.topicsRevision; return root.actions.liveTopicKey() }
                                            sessionOf: () => root.actions.liveTopicSession()
                                            showCreateOptions: true
                                            canCreate: true
                                            canCreateFromSession: true
                                            canViewTopic: true
                                            onTopicSelected: (key) => root.actions.chooseLiveTopic(key)
                                            onViewTopicRequested: root.actions.viewLiveTopic()
                                            onCreateNewTopicRequested: root.actions.createLiveTopic(false)
                                            onCreateTopicFromSessionRequested: root.actions.createLiveTopic(true)
                                        }
                                    }
                                    function open() {
                                        if (!root.screen) return
                                        if (entry.kind === "live") root.screen.openLiveSession()
                                        else root.screen.openRemoteSession()
                                        // No open mark for the running session: its card is noted here.
                                        if (root.detailsOpen) root.openedRow = entry.rowIdentifier
                                    }
                                    TapHandler { onTapped: liveCard.open() }
                                }
                            }
                        }
                        Component {
                            id: processingComponent
                            Item {
                                implicitHeight: indicator.implicitHeight + 12
                                SessionProcessingIndicator {
                                    id: indicator
                                    objectName: "sessionsProcessingTile"
                                    width: parent.width
                                    title: entry.title
                                    subtitle: entry.heading
                                }
                            }
                        }
                        Component {
                            id: loadMoreComponent
                            Item {
                                implicitHeight: 56
                                Button {
                                    objectName: "sessionsLoadMoreMatches"
                                    anchors.centerIn: parent
                                    enabled: !!root.screen && !root.screen.isLoadingMore
                                    text: root.screen && root.screen.isLoadingMore ? L10n.t.sessionFilterLoadingMore : L10n.t.sessionFilterLoadMoreMatches
                                    onClicked: root.screen.loadMoreSessions()
                                }
                            }
                        }
                        Component {
                            id: spinnerComponent
                            Item {
                                implicitHeight: 48
                                BusyIndicator { anchors.centerIn: parent; width: 24; height: 24; running: visible }
                            }
                        }
                    }
                }
            }
        }

        ListTopFade {
            visible: view.topFade && view.state_ === "list"
            scrollOffset: listLoader.item ? listLoader.item.contentY + listLoader.item.topMargin : 0
        }
        Rectangle {
            visible: view.bottomFade && view.state_ === "list"
            enabled: false
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 32
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(ComponentTheme.background.r, ComponentTheme.background.g, ComponentTheme.background.b, 0) }
                GradientStop { position: 1; color: ComponentTheme.background }
            }
        }
    }
}
