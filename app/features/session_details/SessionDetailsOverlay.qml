import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The screen of one session, live or stored: the host builds its state for the session the opener
// gives; the frame shows the load-failure card, the spinner, or one of three layouts (narrow: the
// header, pill tabs and the selected page; medium and wide: the top bar, the tab strip and the
// content, beside the chat pane unless the chat has its own tab). Thin over
// SessionDetailsOverlayScreen; the tabs are files of their own.
Item {
    id: root
    objectName: "sessionDetailsOverlay"
    // What the opener gives (a new session means a new overlay; a newer copy of the same session
    // brings only its to-do changes).
    property var sources: AppShell.sessionDetailsSources
    property var session: ({})
    property var linkSessionId: undefined
    property bool isActive: false
    property bool embedded: false
    property bool presentedInModal: false
    property bool showChatPane: true
    // A team topic's screen: the session's removal from that topic (a SessionTeamTopicRemoval), null
    // for none; the menu then offers "Remove from Topic" and the overlay closes once it is done.
    property var teamTopicRemoval: null
    signal closeRequested()
    // The session was moved out of the topic `topicLocalId` / `topicCloudId` (see the overlay's signal).
    signal sessionLeftTopic(string sessionKey, var topicLocalId, string topicCloudId)
    // A saved edit of the session's title or date (see the overlay's signal).
    signal sessionEdited(string sessionKey, var changes)

    readonly property var overlay: host.overlay
    // None until the window's width has reached the overlay: a layout chosen without it is built
    // only to be replaced.
    readonly property string layout: overlay && overlay.windowWidth > 0 && !overlay.isLoadingSession && !overlay.sessionLoadFailed
                                     ? overlay.layout : ""
    readonly property bool narrow: layout === "narrow"
    readonly property string mode: overlay ? overlay.desktopLayoutMode : "balanced"
    readonly property var tabs: overlay ? (narrow ? overlay.narrowTabs : overlay.desktopTabs) : []
    readonly property int tabIndex: overlay ? (narrow ? overlay.narrowTabIndex : overlay.desktopTabIndex) : 0
    // The shown tab's key ("details" for an index that names no tab).
    readonly property string currentTab: !overlay ? "" : narrow ? (tabs[tabIndex] || "details") : overlay.currentDesktopTab
    readonly property string headerTitle: overlay ? overlay.headerTitle : ""
    // The AI-disabled banner's action: the overlay closes first, then the settings open on
    // "Speech & AI" (category 3).
    function openAiSettings() {
        closeRequested()
        AppShell.openSettings(3)
    }
    // The screenshot tool's --tab: selects the tab `key` of the shown layout when it has one.
    function selectTab(key) {
        const index = tabs.indexOf(key)
        if (!overlay || index < 0) return false
        if (narrow) overlay.selectNarrowTab(index)
        else overlay.selectDesktopTab(index)
        return true
    }

    SessionDetailsOverlayHost {
        id: host
        sources: root.sources
        session: root.session
        linkSessionId: root.linkSessionId
        isActive: root.isActive
        embedded: root.embedded
        presentedInModal: root.presentedInModal
        showChatPane: root.showChatPane
        teamTopicRemoval: root.teamTopicRemoval
        window: root.Window.window
        onCloseRequested: root.closeRequested()
    }
    // The menu's "Attach audio file" runs the App's attach flow; its stored path comes back to the overlay.
    Connections {
        target: root.overlay
        function onAttachAudioRequested(localId, sessionMinutes) { SessionAudio.attachAudio(localId, sessionMinutes) }
        function onSessionLeftTopic(sessionKey, topicLocalId, topicCloudId) { root.sessionLeftTopic(sessionKey, topicLocalId, topicCloudId) }
        function onSessionEdited(sessionKey, changes) { root.sessionEdited(sessionKey, changes) }
    }
    // The menu's "Copy All Data" and "Download All Data": the format sheet, then the overlay composes
    // and copies or saves the document.
    // The sheet is made with the overlay it belongs to (a new session brings a new overlay).
    // It is built after the overlay's first frame, or when asked for first.
    Connections {
        target: root.overlay
        function onAllDataArtifactOptionsRequested(download) { allDataSheet.ensure().openFor("all-data", download) }
    }
    // The menu's "Invite to Session": the share sheet, made when first asked for.
    Connections {
        target: root.overlay
        function onInviteRequested(itemId, title) {
            shareSheet.active = true
            shareSheet.item.openFor("session", itemId, title, false)
        }
    }
    Loader {
        id: shareSheet
        active: false
        sourceComponent: ShareDialog {}
    }
    // An organisation member's invite: the team share sheet.
    Connections {
        target: root.overlay
        function onTeamShareRequested(firestoreId, title) {
            teamShareSheet.active = true
            teamShareSheet.item.openFor(firestoreId, title)
        }
    }
    Loader {
        id: teamShareSheet
        active: false
        sourceComponent: TeamShareSheet {}
    }
    DeferredLoader {
        id: allDataSheet
        sourceComponent: SessionArtifactFormatSheet {
            objectName: "sessionAllDataFormatSheet"
            model: root.overlay
            onFormatChosen: (kind, download, format) => { if (root.overlay) root.overlay.deliverAllData(download, format) }
        }
    }
    Connections {
        target: SessionAudio
        function onAudioAttached(sessionId, path) { if (root.overlay) root.overlay.applyAttachedAudio(sessionId, path) }
    }
    // The layout follows the window's width, as the layout service's layout type does.
    Binding {
        when: !!root.overlay
        target: root.overlay
        property: "windowWidth"
        value: root.Window.window ? root.Window.window.width : root.width
    }

    GradientBackground {
        anchors.fill: parent
        visible: !root.presentedInModal
    }

    // The load-failure card (its objectName and its Retry's are the element keys of the card), made
    // only while it shows.
    Loader {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 360)
        active: !!root.overlay && root.overlay.sessionLoadFailed
        sourceComponent: failureCard
    }
    Component {
        id: failureCard
        Column {
            objectName: "session_load_failed"
            spacing: 12
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\uE077"  // circle-alert
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 48
                color: ComponentTheme.errorRed
            }
            Text {
                objectName: "sessionLoadFailedTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.errorLoadingSessions
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.unexpectedError
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.onSurfaceVariant
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                Button {
                    objectName: "sessionLoadClose"
                    flat: true
                    text: L10n.t.close
                    onClicked: root.closeRequested()
                }
                RoziPrimaryButton {
                    objectName: "session_load_retry"
                    label: L10n.t.retry
                    onClicked: if (root.overlay) root.overlay.retrySessionLoad()
                }
            }
        }
    }

    Loader {
        anchors.centerIn: parent
        active: !!root.overlay && root.overlay.isLoadingSession && !root.overlay.sessionLoadFailed
        sourceComponent: Component { BusyIndicator { objectName: "sessionDetailsLoading"; running: true } }
    }

    Loader {
        objectName: "sessionDetailsNarrowLayout"
        anchors.fill: parent
        active: root.layout === "narrow"
        sourceComponent: narrowLayout
    }
    Loader {
        objectName: "sessionDetailsDesktopLayout"
        anchors.fill: parent
        active: root.layout === "medium" || root.layout === "wide"
        sourceComponent: desktopLayout
    }

    // ---------------------------------------------------------------- the narrow layout
    Component {
        id: narrowLayout
        ColumnLayout {
            spacing: 0
            SessionDetailsHeader {
                Layout.fillWidth: true
                overlay: root.overlay
                compact: true
                onBackRequested: root.closeRequested()
            }
            Flickable {
                objectName: "sessionDetailsPills"
                Layout.fillWidth: true
                Layout.preferredHeight: pills.height + 16
                contentWidth: Math.max(width, pills.width + 32)
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                Rectangle {
                    id: pills
                    x: Math.max(16, (parent.width - width) / 2)
                    y: 8
                    width: pillRow.implicitWidth + 8
                    height: 40
                    radius: 20
                    color: ComponentTheme.surfaceContainerHighest
                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 2
                        Repeater {
                            model: root.tabs
                            delegate: TabButtonPill {
                                required property string modelData
                                required property int index
                                key: modelData
                                selected: index === root.tabIndex
                                iconOnly: modelData === "settings"
                                height: 32
                                onClicked: root.overlay.selectNarrowTab(index)
                            }
                        }
                    }
                }
            }
            AiBanner {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
            }
            // The selected page; a horizontal swipe moves to the page beside it.
            Item {
                objectName: "sessionDetailsNarrowPage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                TabBody {
                    anchors.fill: parent
                    key: root.currentTab
                    transform: Translate { x: root.overlay ? root.overlay.narrowSwipeOffset : 0 }
                }
                DragHandler {
                    objectName: "sessionDetailsPageSwipe"
                    target: null
                    yAxis.enabled: false
                    property real lastX: 0
                    property real lastY: 0
                    property real lastVelocity: 0
                    // The movement counts from the press, the part before the drag threshold included.
                    onActiveChanged: {
                        if (!root.overlay) return
                        if (!active) {
                            root.overlay.handleNarrowSwipeEnd(parent.width, lastVelocity)
                            return
                        }
                        lastX = centroid.scenePressPosition.x
                        lastY = centroid.scenePressPosition.y
                        lastVelocity = 0
                        onMoved()
                    }
                    onCentroidChanged: if (active) onMoved()
                    // The vertical movement goes along: a gesture mostly downwards is a scroll.
                    function onMoved() {
                        const x = centroid.scenePosition.x
                        const y = centroid.scenePosition.y
                        lastVelocity = centroid.velocity.x
                        if (root.overlay && (x !== lastX || y !== lastY)) root.overlay.handleNarrowSwipeDelta(x - lastX, y - lastY)
                        lastX = x
                        lastY = y
                    }
                }
            }
            SessionAudioBar {
                Layout.fillWidth: true
                overlay: root.overlay
            }
        }
    }

    // ---------------------------------------------------------------- the medium and wide layouts
    Component {
        id: desktopLayout
        Rectangle {
            color: ComponentTheme.background
            Rectangle {
                objectName: "sessionDetailsDesktopCard"
                anchors.fill: parent
                anchors.margins: root.layout === "wide" ? 16 : 8
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 1
                    spacing: 0
                    SessionDetailsHeader {
                        Layout.fillWidth: true
                        overlay: root.overlay
                        withBackButton: root.layout === "medium"
                        onBackRequested: root.closeRequested()
                    }
                    // The desktop tab strip.
                    Rectangle {
                        objectName: "sessionDetailsTabStrip"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        implicitHeight: strip.implicitHeight + 8
                        radius: 10
                        color: ComponentTheme.surfaceContainerHighest
                        Flow {
                            id: strip
                            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 4 }
                            spacing: 2
                            Repeater {
                                model: root.tabs
                                delegate: TabButtonPill {
                                    required property string modelData
                                    required property int index
                                    key: modelData
                                    selected: index === root.tabIndex
                                    height: 32
                                    onClicked: root.overlay.selectDesktopTab(index)
                                }
                            }
                        }
                    }
                    Loader {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        sourceComponent: root.mode === "chatOnly" ? contentWithAudioBar
                                       : !root.overlay || !root.overlay.showChatPane ? contentFrame : split
                    }
                }
            }
        }
    }

    // The content card without a chat pane.
    Component {
        id: contentFrame
        Item {
            Rectangle {
                anchors { fill: parent; leftMargin: 16; topMargin: 12; rightMargin: 16; bottomMargin: 16 }
                radius: 8
                color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b,
                               root.overlay && root.overlay.splitSettingsTabSelected ? 0.55 : 1)
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                Loader { anchors.fill: parent; anchors.margins: 1; sourceComponent: contentWithAudioBar }
            }
        }
    }

    // The split: the content card, a 1-pixel gap and the chat card with its resize handle.
    Component {
        id: split
        Item {
            id: splitArea
            objectName: "sessionDetailsSplit"
            readonly property real available: width - 1
            // The fraction eases towards the current one (250 ms) unless a drag is under way, when
            // the edge follows the pointer; a change of the area's own width is followed at once.
            property real shownFraction: root.overlay ? root.overlay.chatFraction : 0.5
            Behavior on shownFraction {
                enabled: !!root.overlay && !root.overlay.chatDragging
                NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
            }
            readonly property real contentShare: root.overlay ? root.overlay.splitContentWidthAt(available, shownFraction) : available
            Rectangle {
                objectName: "sessionDetailsContentCard"
                x: 16
                y: 12
                width: Math.max(0, splitArea.contentShare - 28)
                height: parent.height - 24
                radius: 8
                color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b,
                               root.overlay && root.overlay.splitSettingsTabSelected ? 0.55 : 1)
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                // Made once the split has its width: made before, the tab's texts are laid out for
                // the narrow card of an empty split first and then again.
                Loader {
                    anchors.fill: parent
                    anchors.margins: 1
                    active: splitArea.width > 0
                    sourceComponent: contentWithAudioBar
                }
            }
            Rectangle {
                id: chatCard
                objectName: "sessionDetailsChatCard"
                x: splitArea.width - 12 - width
                y: 12
                width: Math.max(0, splitArea.available - splitArea.contentShare - 12)
                height: parent.height - 24
                radius: 8
                color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55)
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                ChatSlot { anchors.fill: parent; anchors.margins: 1; pane: true }
            }
            ChatResizeHandle {
                objectName: "sessionDetailsSplitHandle"
                x: chatCard.x - 5
                y: chatCard.y
                height: chatCard.height
                onDragged: dx => root.overlay.handleChatResizeDelta(dx, splitArea.available)
                onDragEnded: root.overlay.handleChatResizeEnd()
            }
        }
    }

    // The selected desktop tab with the fade and, on Details and Transcript, the floating audio bar;
    // in chatOnly mode those two sit in a reading card.
    Component {
        id: contentWithAudioBar
        Item {
            id: area
            readonly property bool withBar: !!root.overlay && root.overlay.showsFloatingAudioBar
            readonly property bool readingCard: root.mode === "chatOnly" && root.currentTab !== "chat"
            readonly property real side: readingCard ? Math.max(16, (width - 792) / 2) : 0
            Rectangle {
                anchors { fill: parent; leftMargin: area.side; rightMargin: area.side; topMargin: area.readingCard ? 16 : 0; bottomMargin: area.readingCard ? 16 : 0 }
                visible: area.readingCard
                radius: 8
                color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, root.currentTab === "settings" ? 0.55 : 1)
                border.width: 1
                border.color: ComponentTheme.cardBorder
            }
            ColumnLayout {
                anchors { fill: parent; leftMargin: area.side; rightMargin: area.side; topMargin: area.readingCard ? 16 : 0; bottomMargin: area.readingCard ? 16 : 0 }
                spacing: 0
                AiBanner {
                    Layout.fillWidth: true
                    Layout.margins: visible ? 12 : 0
                }
                TabBody {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    key: root.currentTab
                }
            }
            SessionAudioBar {
                objectName: "sessionDetailsFloatingAudioBar"
                visible: area.withBar
                overlay: root.overlay
                width: Math.min(560, parent.width - 40)
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 14
            }
        }
    }

    // The AI-disabled banner, made only while AI processing is off.
    component AiBanner: Loader {
        active: !!root.overlay && !root.overlay.aiProcessingEnabled
        visible: active
        sourceComponent: Component {
            AiDisabledBanner {
                modeKnown: true
                authorized: false
                onOpenSettingsRequested: root.openAiSettings()
            }
        }
    }

    // One tab's body by its key; the Chat tab of chatOnly mode is the chat-only card.
    component TabBody: Loader {
        property string key: "details"
        sourceComponent: key === "chat" ? (root.narrow ? chatPage : chatOnlyCard)
                       : key === "notes" ? notesTab
                       : key === "highlights" ? highlightsTab
                       : key === "transcript" ? transcriptTab
                       : key === "settings" ? settingsTab
                       : detailsTab
    }
    Component { id: detailsTab; SessionDetailsTab { overlay: root.overlay } }
    Component { id: notesTab; SessionDetailsNotesTab { overlay: root.overlay } }
    Component { id: highlightsTab; SessionHighlightsTab { overlay: root.overlay } }
    Component { id: transcriptTab; SessionTranscriptTab { overlay: root.overlay } }
    Component { id: settingsTab; SessionSettingsTab { overlay: root.overlay } }
    Component { id: chatPage; ChatSlot { pane: false } }

    // The Chat tab of chatOnly mode: the chat-only card inset by 16, its left edge dragged to the
    // right going back to the split, and the layout-mode picker in its top right corner.
    Component {
        id: chatOnlyCard
        Item {
            Rectangle {
                objectName: "sessionDetailsChatOnlyCard"
                anchors.fill: parent
                anchors.margins: 16
                radius: 12
                color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, 0.55)
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                ChatSlot { anchors.fill: parent; anchors.margins: 1; pane: false }
                ChatResizeHandle {
                    objectName: "sessionDetailsChatOnlyHandle"
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    onDragged: dx => root.overlay.handleFullWidthChatDrag(dx)
                    onDragEnded: root.overlay.handleFullWidthChatDragEnd()
                }
                LayoutModePickerButton {
                    anchors { top: parent.top; right: parent.right; margins: 10 }
                    mode: root.mode
                    onModeChosen: m => root.overlay.selectChatLayoutMode(m)
                }
            }
        }
    }

    // Where the chat goes: the live chat (as on the dashboard's chat page) while the session is
    // this device's live one, else the chat pane of the split or the chat tab.
    component ChatSlot: Item {
        property bool pane: false
        DeferredLoader {
            objectName: "liveSessionChatLoader"
            anchors.fill: parent
            needed: root.isActive
            visible: root.isActive
            sourceComponent: Component { ChattingScreen { objectName: "liveSessionChat" } }
        }
        // The pane beside the content is made after the content's first frame; the chat as the
        // shown page at once.
        Loader {
            anchors.fill: parent
            active: !root.isActive
            asynchronous: parent.pane
            sourceComponent: parent.pane ? chatPane : chatTab
        }
    }
    Component { id: chatPane; SessionChatPane { overlay: root.overlay } }
    Component { id: chatTab; SessionChatTab { overlay: root.overlay } }

    // One tab of the strip or of the pill row. A plain item with pointer handlers (it is made six
    // times in every opening): tapped, or Space or Enter while it has the keyboard focus; the tooltip
    // of the icon-only tab is made only while it is hovered.
    component TabButtonPill: Item {
        id: pill
        property string key: ""
        property bool selected: false
        property bool iconOnly: false
        signal clicked()
        objectName: "sessionDetailsTab_" + key
        readonly property string label: key === "details" ? L10n.t.details
                                      : key === "chat" ? L10n.t.chat
                                      : key === "notes" ? L10n.t.sessionNotes
                                      : key === "highlights" ? L10n.t.highlights
                                      : key === "transcript" ? L10n.t.transcript
                                      : L10n.t.settings
        readonly property bool hovered: hover.hovered
        implicitWidth: pillText.implicitWidth + 28
        implicitHeight: pillText.implicitHeight + 12
        activeFocusOnTab: true
        Accessible.role: Accessible.PageTab
        Accessible.name: label
        Accessible.selected: selected
        Accessible.onPressAction: pill.clicked()
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
            pill.clicked()
            event.accepted = true
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: pill.selected ? (ComponentTheme.dark ? "#3A3A3C" : "#FFFFFF") : "transparent"
            border.width: pill.activeFocus ? 2 : 0
            border.color: ComponentTheme.focusAccent
        }
        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.iconOnly ? "\uE154" : pill.label
            textFormat: Text.PlainText
            font.family: pill.iconOnly ? ComponentTheme.iconFontFamily : ComponentTheme.fontFamily
            font.pixelSize: pill.iconOnly ? 16 : 14
            font.weight: pill.selected ? Font.DemiBold : Font.Normal
            color: pill.selected ? ComponentTheme.text : ComponentTheme.textSecondary
        }
        HoverHandler { id: hover; cursorShape: RoziStyle.clickCursor(true) }
        TapHandler { onTapped: pill.clicked() }
        Loader {
            active: pill.iconOnly && pill.hovered
            sourceComponent: Component { ToolTip { parent: pill; visible: true; text: pill.label } }
        }
    }
}
