import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The main window of the signed-in user: six pages, one shown at a time (the dashboard's
// navigation index), framed by a rail or the expanded sidebar from 768 wide, else by a bottom bar.
Item {
    id: root
    objectName: "adaptiveDashboard"
    readonly property var dashboard: AppShell.dashboard
    readonly property var sidebar: AppShell.sidebar
    readonly property var session: AppShell.session
    readonly property bool dark: AppFrame.dark
    readonly property int navIndex: dashboard ? dashboard.navigationIndex : 1
    readonly property bool desktopFrame: AppShell.isDesktopFrame(width)
    readonly property bool sidebarExpanded: !!sidebar && sidebar.expanded
    readonly property bool sessionActive: session ? session.active && !session.paused : false
    readonly property bool sessionPaused: session ? session.paused : false
    readonly property var navItems: [
        { icon: "\uE55A", label: L10n.t.tabSessions, index: 1 },
        { icon: "\uE0D7", label: L10n.t.topicsScreenTitle, index: 2 },
        { icon: "\uE412", label: L10n.t.highlights, index: 3 }
    ]

    // A page of the stack built the first time it is the page shown, then kept.
    component PageLoader: Loader {
        required property int page
        active: false
        readonly property bool current: root.navIndex === page
        onCurrentChanged: if (current) active = true
        Component.onCompleted: if (current) active = true
    }

    // A part built the first time it shows, then kept.
    component ShownOnceLoader: Loader {
        property bool shown: false
        active: false
        onShownChanged: if (shown) active = true
        Component.onCompleted: if (shown) active = true
    }

    function go(index) { if (dashboard) dashboard.navigationIndex = index }
    // A tap on the frame's navigation item `index`: Sessions shows the list, closing the open
    // session as the details' back button and Escape do (the list keeps its place).
    function navigate(index) {
        if (index === 1 && AppShell.transcriptScreen) AppShell.transcriptScreen.back()
        go(index)
    }
    // Settings from the frame's controls: the settings page in the mobile frame, else the dialog.
    function openSettings(category) {
        if (!desktopFrame) { go(5); return }
        showSettingsDialog(category, false)
    }
    // The settings dialog; with no category the wide layout shows the first one and the compact
    // layout the list of categories.
    function showSettingsDialog(category, scrollToMicrophone) {
        const dialog = settingsDialog.ensure()
        dialog.category = category
        dialog.scrollToMicrophone = scrollToMicrophone
        dialog.open()
    }
    // Whether a dialog built on demand is showing.
    function shown(loader) { return loader.item !== null && loader.item.visible }
    // Whether a dialog covers the page (a drop is then refused).
    function dialogShown() {
        return shown(startSheet) || shown(settingsDialog) || shown(pickerVisibility) || shown(searchOverlay)
            || (audioImport.item !== null && audioImport.item.dialog.visible) || shown(onlineVideoImport)
    }

    onWidthChanged: if (width > 0) RoziLayout.checkScreenSize(width)
    // The main window owns the title-bar row while it is the topmost page.
    Component.onDestruction: TitleBar.releaseTopRow(root)
    Component.onCompleted: {
        TitleBar.claimTopRow(root)
        if (width > 0) RoziLayout.checkScreenSize(width)
        AppShell.dashboardCompleted()
    }
    // The desktop frame never shows the settings page: it opens settings as a dialog.
    onDesktopFrameChanged: if (desktopFrame && navIndex === 5) go(1)
    // After the change has reached every reader: turning the page from inside the change would
    // leave navIndex (and the page shown) at 5 with the controller at 1.
    onNavIndexChanged: if (desktopFrame && navIndex === 5) Qt.callLater(root.leaveSettingsPage)
    function leaveSettingsPage() { if (desktopFrame && navIndex === 5) go(1) }

    Connections {
        target: root.dashboard
        function onStartSheetRequested() { startSheet.ensure().open() }
        function onTopicCreationDialogRequested(request, initialName) {
            const dialog = topicCreationDialog.ensure()
            dialog.request = request
            dialog.openCreate(initialName)
        }
        function onTopicCreationFromSessionRequested(request, name, context, draftUnavailable, draftNote) {
            const dialog = topicCreationDialog.ensure()
            dialog.request = request
            dialog.openFromSession(name, context, draftUnavailable, draftNote)
        }
        // The first run asks for the tutorial, whose video is not part of this build: nothing covers
        // the new user's first look at the main window, and Help offers no tutorial either.
        function onTutorialRequested() { }
        function onUpdateDialogRequested(notes, version) {
            const dialog = whatsNew.ensure()
            dialog.versionNotes = notes
            dialog.currentAppVersion = version
            dialog.open()
        }
    }
    Connections {
        target: AppShell
        function onSettingsRequested(category) { root.openSettings(category) }
    }
    // The create form of the topic dialog for the dashboard's callers; its close answers the request.
    DeferredLoader {
        id: topicCreationDialog
        sourceComponent: Component {
            TopicDialog {
                id: creation
                objectName: "topicCreationDialog"
                property int request: -1
                onClosed: {
                    const request = creation.request
                    creation.request = -1
                    if (request >= 0 && root.dashboard) root.dashboard.finishTopicCreationDialog(request, creation.model.createdTopicId,
                                                                                            creation.model.createdTeamTopicId)
                }
            }
        }
    }
    // The topic dialogs below are built after the page's first frame; a request that comes first
    // builds its dialog at once, which then answers it.
    // The topic assignment dialog of the session screens (TopicAssignmentDialogHost's requests).
    DeferredLoader { id: topicAssignment; sourceComponent: Component { TopicAssignmentDialog {} } }
    Connections {
        target: TopicAssignmentDialogHost
        enabled: !topicAssignment.item
        function onRequested(request, rows, sessions) { topicAssignment.ensure().openFor(request, rows, sessions) }
    }
    // The progress of a topic drafted from a session (TopicDraftRequests' requests).
    DeferredLoader { id: topicDraftProgress; sourceComponent: Component { TopicDraftProgressDialog {} } }
    Connections {
        target: TopicDraftProgressHost
        enabled: !topicDraftProgress.item
        function onRequested(request) { topicDraftProgress.ensure().show(request) }
    }
    // The team topics' confirmations and their upload dialog (TeamTopicPromptsHost's requests).
    DeferredLoader { id: teamTopicPrompts; sourceComponent: Component { TeamTopicPrompts {} } }
    Connections {
        target: TeamTopicPromptsHost
        enabled: !teamTopicPrompts.item
        function onConfirmRequested(request, title, body, confirmLabel) {
            teamTopicPrompts.ensure().confirm(request, title, body, confirmLabel)
        }
        function onUploadRequested(request, headline, body) { teamTopicPrompts.ensure().upload(request, headline, body) }
    }
    // The one-time team topics notice, shown while the dashboard is the top page (it opens on a
    // notice that is up when it is built).
    DeferredLoader {
        sourceComponent: Component {
            TeamTopicBuildNotice { dashboardOnTop: root.StackView.view ? root.StackView.status === StackView.Active : true }
        }
    }
    // The application menu's "Settings…" over the dashboard on a large window.
    Connections {
        target: AppMenu
        function onSettingsDialogRequested() { root.openSettings() }
    }

    // ---- the frame under the warning banner: the remote notice or an audio warning, whose click
    // opens the sessions settings at the microphone choice
    WarningBanner {
        id: warningBanner
        objectName: "dashboardWarningBanner"
        anchors.fill: parent
        audioWarning: AppShell.settings.audioWarningKind
        remoteText: AppShell.settings.warningBannerText
        railPad: TitleBar.railPad
        bandRoute: root
        onAudioActionRequested: root.showSettingsDialog(2, true)

        Rectangle {
            anchors.fill: parent
            color: AppFrame.palette.roziBackgroundColor
        }

        // ---- desktop frame: sidebar slot, then the pages
        Item {
            id: sidebarSlot
            visible: root.desktopFrame
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: !root.desktopFrame ? 0 : (root.sidebar && root.sidebar.expanded ? root.sidebar.width : 88)

            // Each form of the sidebar is built the first time it shows, then kept.
            ShownOnceLoader {
                anchors.fill: parent
                visible: root.sidebarExpanded
                shown: root.desktopFrame && root.sidebarExpanded
                sourceComponent: Component {
                    ExpandedSidebar {
                        railPad: TitleBar.railPad
                        onSettingsRequested: root.openSettings()
                        onSearchRequested: searchOverlay.ensure().open()
                    }
                }
            }
            ShownOnceLoader {
                anchors.fill: parent
                visible: !root.sidebarExpanded
                shown: root.desktopFrame && !root.sidebarExpanded
                sourceComponent: Component {
                    Rectangle {
                        id: rail
                        objectName: "navigationRail"
                        color: AppFrame.palette.roziBackgroundColor
                        // The height the rail needs for header, navigation and foot without scrolling (more
                        // while the update banner shows); s is the text scale.
                        readonly property real neededHeight: (756 + (railUpdate.visible ? 72 : 0)) * ComponentTheme.textScale
                        readonly property bool roomy: height >= neededHeight

                        // The navigation: centred over the whole rail when it is tall enough (not scrollable;
                        // header and foot lie above it and take their own taps), else between header and foot,
                        // scrolling. Declared first so that header and foot stay on top.
                        Flickable {
                            id: railNav
                            objectName: "railNavigation"
                            // The rail's width (the loader's, set before bindings run): labels laid out once.
                            width: rail.width
                            anchors {
                                top: rail.roomy ? parent.top : railHeader.bottom
                                bottom: rail.roomy ? parent.bottom : railFoot.top
                            }
                            contentWidth: width
                            contentHeight: Math.max(height, navColumn.implicitHeight)
                            interactive: !rail.roomy && navColumn.implicitHeight > height
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            Column {
                                id: navColumn
                                objectName: "railNavColumn"
                                width: rail.width
                                y: rail.roomy ? Math.round((railNav.height - implicitHeight) / 2) : 0
                                // Sessions stands for the live session too: its icon and tint follow it.
                                EnhancedNavButton {
                                    objectName: "railNav_1"
                                    width: rail.width
                                    iconText: root.sessionPaused && !root.sessionActive ? "\uE07F" : "\uE55A"
                                    label: L10n.t.tabSessions
                                    isSelected: root.navIndex === 1
                                    isActive: root.sessionActive
                                    isPaused: root.sessionPaused
                                    onClicked: root.navigate(1)
                                }
                                EnhancedNavButton {
                                    objectName: "railNav_2"
                                    width: rail.width
                                    iconText: "\uE0D7"
                                    label: L10n.t.topicsScreenTitle
                                    isSelected: root.navIndex === 2
                                    onClicked: root.navigate(2)
                                }
                                EnhancedNavButton {
                                    objectName: "railNav_3"
                                    width: rail.width
                                    iconText: "\uE412"
                                    label: L10n.t.highlights
                                    isSelected: root.navIndex === 3
                                    onClicked: root.navigate(3)
                                }
                                EnhancedNavButton {
                                    objectName: "railSettings"
                                    width: rail.width
                                    iconText: "\uE154"
                                    label: L10n.t.settings
                                    onClicked: root.openSettings()
                                }
                                EnhancedNavButton {
                                    objectName: "railSearch"
                                    width: rail.width
                                    iconText: "\uE151"
                                    label: L10n.t.search
                                    onClicked: searchOverlay.ensure().open()
                                }
                            }
                        }
                        Column {
                            id: railHeader
                            objectName: "railHeader"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.top: parent.top
                            topPadding: TitleBar.railPad + 8
                            bottomPadding: 8
                            spacing: 4
                            // The logo, with a 4-s shine whenever the pointer enters it.
                            LogoShimmer {
                                objectName: "railLogo"
                                anchors.horizontalCenter: parent.horizontalCenter
                                height: 28
                                width: 28 * 192 / 84
                                duration: 4000
                                source: root.dark ? "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable-dark.png"
                                                  : "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png"
                            }
                            MiniIconButton {
                                objectName: "sidebarToggle"
                                anchors.horizontalCenter: parent.horizontalCenter
                                iconText: "\uE21D"
                                tooltip: L10n.t.sidebarExpand
                                onClicked: root.sidebar.toggleExpanded()
                            }
                        }
                        // The foot: the update banner while an update is offered, who is signed in, then the
                        // session control.
                        Column {
                            id: railFoot
                            objectName: "railFoot"
                            width: rail.width
                            anchors.bottom: parent.bottom
                            Item {
                                width: rail.width
                                height: railUpdate.visible ? railUpdate.implicitHeight : 0
                                // Built only while a newer version is known.
                                Loader {
                                    id: railUpdate
                                    active: AppUpdates.registered && AppUpdates.isUpdateAvailable
                                    visible: active
                                    x: 8
                                    width: parent.width - 16
                                    sourceComponent: Component { UpdateNotificationBanner { expanded: false } }
                                }
                            }
                            Item { width: 1; height: 8 }
                            NavAccountSwitcher {
                                objectName: "railAccountTile"
                                anchors.horizontalCenter: parent.horizontalCenter
                                expanded: false
                            }
                            Item { width: 1; height: 4 }
                            Item {
                                width: rail.width
                                height: railAction.implicitHeight + 16
                                LiveSessionControlSlot {
                                    id: railAction
                                    x: 8; y: 8
                                    width: rail.width - 16
                                    wide: false
                                }
                            }
                        }
                    }
                }
            }
        }

        Item {
            id: pageArea
            anchors {
                left: sidebarSlot.right; right: parent.right; top: parent.top
                bottom: parent.bottom; bottomMargin: root.desktopFrame ? 0 : 70
            }
            GradientBackground { anchors.fill: parent }
            StackLayout {
                id: pages
                objectName: "dashboardPages"
                anchors.fill: parent
                // The desktop frame has no settings page: Sessions shows until navIndex follows.
                currentIndex: root.desktopFrame && root.navIndex === 5 ? 1 : root.navIndex
                // Only the page shown first is built with the window; each other page when it is
                // first shown, and kept.
                PageLoader {
                    page: 0
                    sourceComponent: Component { ChattingScreen { objectName: "chatPage" } }
                }
                // The sessions page keeps the pages' size while another page shows (the layout sizes only
                // the page it shows), so its list is laid out before a switch to it and the switch only shows it.
                Item {
                    TranscriptScreen {
                        width: pages.width
                        height: pages.height
                        onMediaImportRequested: kind => root.openMediaImport(kind)
                    }
                }
                // Likewise the topics page, built in the background after the window's first frame,
                // so a switch to it only shows its laid-out list.
                Item {
                    DeferredLoader {
                        needed: root.navIndex === 2
                        width: pages.width
                        height: pages.height
                        sourceComponent: Component { TopicsScreen {} }
                    }
                }
                PageLoader {
                    page: 3
                    sourceComponent: Component { HighlightsScreen {} }
                }
                PageLoader {
                    page: 4
                    sourceComponent: Component { HomeScreen {} }
                }
                // The settings page of the bottom bar (the desktop frame opens the dialog instead).
                DeferredLoader {
                    needed: !root.desktopFrame && root.navIndex === 5
                    sourceComponent: Component {
                        SettingsCategories {
                            objectName: "settingsPage"
                            asPage: true
                        }
                    }
                }
            }
            // The sidebar's resize handle along the page area's left edge.
            MouseArea {
                objectName: "sidebarResizeHandle"
                visible: root.desktopFrame
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                width: 6
                cursorShape: Qt.SizeHorCursor
                property real lastX: 0
                onPressed: function(mouse) { lastX = mapToItem(root, mouse.x, 0).x }
                onPositionChanged: function(mouse) {
                    const x = mapToItem(root, mouse.x, 0).x
                    root.sidebar.dragUpdate(x - lastX)
                    lastX = x
                }
                onReleased: root.sidebar.dragEnd()
                onCanceled: root.sidebar.dragEnd()
            }
        }

        // ---- the auto-pause warning over every page
        InactivityWarningBanner {
            objectName: "dashboardInactivityBanner"
            z: 5
            anchors { left: parent.left; right: parent.right; top: parent.top }
            topInset: TitleBar.railPad
        }

        // ---- mobile frame: the live session's banners above the bottom bar, built the first time
        // the window is narrow enough for it, then kept
        ShownOnceLoader {
            anchors.fill: parent
            z: 4
            visible: !root.desktopFrame
            shown: !root.desktopFrame
            sourceComponent: Component {
                Item {
                    MobileSessionBannerSlot {
                        id: mobileBanners
                        readonly property LiveSessionControlsModel state: LiveSessionControlsModel {}
                        readonly property bool live: state.mode !== "start"
                        anchors { left: parent.left; right: parent.right; bottom: bottomBar.top; margins: 12 }
                        floor: !root.desktopFrame && live && state.recordingOnlyFloor
                        interrupted: !root.desktopFrame && live && state.captureInterrupted
                        interruptionMessage: state.mode === "paused" ? L10n.t.sessionInterruptedTapToResume : L10n.t.sessionInterrupted
                        interruptionAction: state.mode === "paused" ? function() { mobileBanners.state.resumeInterruptedSession() } : null
                    }

                    // ---- mobile frame: the bottom bar
                    Rectangle {
                        id: bottomBar
                        objectName: "mobileBottomBar"
                        visible: !root.desktopFrame
                        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                        height: visible ? 70 : 0
                        // Opaque: the page above ends at the bar, and nothing of it shows through.
                        color: AppFrame.palette.roziBackgroundColor
                        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: AppFrame.palette.roziCardBorderColor }
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 12
                            Item {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 44
                                Rectangle {
                                    objectName: "mobileStartButton"
                                    anchors.centerIn: parent
                                    width: 56; height: 56; radius: 12
                                    // A button to assistive technology and the keyboard, as the tap is.
                                    Accessible.role: Accessible.Button
                                    Accessible.name: root.sessionActive || root.sessionPaused ? L10n.t.currentSession : L10n.t.startSession
                                    Accessible.onPressAction: mobileAction.press()
                                    activeFocusOnTab: true
                                    Keys.onSpacePressed: mobileAction.press()
                                    Keys.onReturnPressed: mobileAction.press()
                                    color: root.sessionActive ? "#00A020" : (root.sessionPaused ? "#B45309" : "#E26515")
                                    // Content, first match: starting or resuming, no session, paused, a
                                    // wearable's session, else the live input level.
                                    readonly property string content: root.session && (root.session.initializing || root.session.resuming) ? "spinner"
                                                                    : !root.sessionActive && !root.sessionPaused ? "logo"
                                                                    : root.sessionPaused ? "paused"
                                                                    : mobileBanners.state.omi ? "omi" : "level"
                                    BusyIndicator {
                                        objectName: "mobileStartSpinner"
                                        anchors.centerIn: parent
                                        width: 22.4; height: 22.4
                                        visible: parent.content === "spinner"
                                        running: visible
                                        palette.dark: "white"
                                    }
                                    Image {
                                        objectName: "mobileStartLogo"
                                        anchors.centerIn: parent
                                        visible: parent.content === "logo"
                                        source: "qrc:/Rozi/assets/images/daze-dere-rodoz-iderede-vavez.svg"
                                        sourceSize: Qt.size(48, 24)
                                        width: 48; height: 24.08
                                    }
                                    Text {
                                        objectName: "mobileStartIcon"
                                        anchors.centerIn: parent
                                        visible: parent.content === "paused" || parent.content === "omi"
                                        // Paused, or the wearable (hearing glyph) at 28.
                                        text: parent.content === "omi" ? "\uE382" : "\uE07F"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: parent.content === "omi" ? 28 : 24.08
                                        color: "white"
                                    }
                                    Loader {
                                        objectName: "mobileStartLevel"
                                        anchors.centerIn: parent
                                        active: parent.content === "level"
                                        sourceComponent: AudioLevelVisualizer { color: "white"; size: 28 }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: mobileAction.press()
                                        onPressAndHold: if (AppShell.startSheet) AppShell.startSheet.quickStart()
                                    }
                                    SessionActionControl { id: mobileAction; visible: false; model: mobileBanners.state }
                                }
                            }
                            Repeater {
                                model: root.navItems.concat([{ icon: "\uE151", label: L10n.t.search, index: -1 },
                                                             { icon: "\uE154", label: L10n.t.settings, index: 5 }])
                                delegate: Item {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 44
                                    readonly property bool selected: root.navIndex === modelData.index
                                    readonly property bool live: modelData.index === 1 && (root.sessionActive || root.sessionPaused)
                                    Rectangle {
                                        objectName: "mobileNav_" + modelData.index
                                        anchors.centerIn: parent
                                        width: 44; height: 44; radius: 10
                                        function activate() { if (modelData.index >= 0) root.navigate(modelData.index); else searchOverlay.ensure().open() }
                                        Accessible.role: Accessible.Button
                                        Accessible.name: modelData.label
                                        Accessible.onPressAction: activate()
                                        activeFocusOnTab: true
                                        Keys.onSpacePressed: activate()
                                        Keys.onReturnPressed: activate()
                                        border.width: activeFocus ? 2 : 0.5
                                        color: parent.selected && parent.live && root.sessionActive ? (root.dark ? "#1E3225" : "#EFF8F0")
                                             : parent.selected && parent.live ? (root.dark ? "#3D3520" : "#FFF8E1")
                                             : parent.selected ? (root.dark ? "#3D3530" : "#FFF0E5")
                                             : (root.dark ? "#3A3A3A" : "#F5F5F5")
                                        border.color: activeFocus ? AppFrame.palette.primary
                                                    : parent.selected && parent.live ? (root.sessionActive ? "#660F8923" : "#66F59E0B")
                                                    : (root.dark ? "#1AFFFFFF" : "#D8D2CC")
                                        Text {
                                            anchors.centerIn: parent
                                            Accessible.ignored: true
                                            text: modelData.icon
                                            textFormat: Text.PlainText
                                            font.family: ComponentTheme.iconFontFamily
                                            font.pixelSize: 20
                                            color: parent.parent.selected ? AppFrame.palette.primary : AppFrame.palette.roziIconColor
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: parent.activate()
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- the window-wide file drop (desktop frame)
    // The sessions page's open session takes drops while that page shows.
    Binding {
        target: AppShell.drop
        property: "sessionsPageShown"
        value: root.navIndex === 1
    }
    DropArea {
        id: dropArea
        objectName: "dashboardDropArea"
        anchors.fill: parent
        // It lies over every page: while a files section takes drops itself (a topic's files),
        // the drag goes through to that section instead of being taken here and ignored.
        enabled: root.desktopFrame && AttachmentDropScopes.active === 0
        onEntered: function(drag) {
            AppShell.drop.setCoveredByDialog(root.dialogShown())
            AppShell.drop.dragEntered()
        }
        onExited: AppShell.drop.dragExited()
        onDropped: function(drop) {
            AppShell.drop.setCoveredByDialog(root.dialogShown())
            AppShell.drop.drop(drop.urls)
            drop.accept()
        }
    }
    // The drop overlay is made only while a drag is over the window.
    Loader {
        anchors.fill: parent
        active: AppShell.drop.overlayState !== "hidden"
        sourceComponent: Component {
            Rectangle {
                id: dropOverlay
                objectName: "dropOverlay"
                color: "#2E000000"
                readonly property bool invalid: AppShell.drop.overlayState === "invalid"
                Rectangle {
                    anchors.centerIn: parent
                    width: Math.min(360, parent.width - 48)
                    height: dropColumn.implicitHeight + 36
                    radius: 20
                    border.width: 1.5
                    color: dropOverlay.invalid ? "#FDECEC" : Qt.rgba(ComponentTheme.surface.r, ComponentTheme.surface.g, ComponentTheme.surface.b, 0.96)
                    border.color: dropOverlay.invalid ? "#D9534F" : Qt.rgba(AppFrame.palette.primary.r, AppFrame.palette.primary.g, AppFrame.palette.primary.b, 0.45)
                    Column {
                        id: dropColumn
                        anchors.centerIn: parent
                        width: parent.width - 48
                        spacing: 10
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: dropOverlay.invalid ? "\uE193" : "\uE19E"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 28
                            color: dropOverlay.invalid ? "#D9534F" : AppFrame.palette.primary
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            font.pixelSize: 16
                            font.weight: Font.Bold
                            color: dropOverlay.invalid ? "#7A1F1A" : AppFrame.palette.onSurface
                            text: dropOverlay.invalid ? L10n.t.desktopDropOverlayInvalid
                                : AppShell.drop.offersSessionFiles ? L10n.t.desktopDropAddToSession : L10n.t.desktopDropOverlayAudioOrVideo
                        }
                    }
                }
            }
        }
    }
    Connections {
        target: AppShell.drop
        function onImportDialogRequested(path) { root.showAudioImportDialog(path) }
    }
    // The Sessions top bars' import entries (`mediaImportRequested(kind)`): the audio and video file
    // import, the online-video entry and the meeting history import.
    function openMediaImport(kind) {
        if (kind === "import_meeting_history") {
            const history = meetingHistoryImport.ensure()
            if (!history.visible) history.open()
            return
        }
        if (kind === "import_online_video") {
            onlineVideoImport.ensure().open()
            return
        }
        root.showAudioImportDialog("")
    }
    // The audio and video file import, with the file a window drop queued (or none); its closing
    // lets the window hand over the next queued file.
    function showAudioImportDialog(preselectedFile) {
        audioImport.ensure().show(preselectedFile)
    }
    DeferredLoader {
        id: audioImport
        sourceComponent: Component {
            AudioImportDialog { onClosed: AppShell.drop.importDialogClosed() }
        }
    }
    DeferredLoader {
        id: onlineVideoImport
        sourceComponent: Component { OnlineVideoImportDialog { parent: Overlay.overlay } }
    }
    // The meeting history import as a dialog: one sheet session per opening; it closes once an
    // import has started, whose progress is on the sessions page.
    DeferredLoader {
        id: meetingHistoryImport
        sourceComponent: Component {
            ResponsiveDialog {
                id: historyDialog
                objectName: "meetingHistoryImportDialog"
                parent: Overlay.overlay
                RoziModal {
                    headline: L10n.t.meetingHistoryImportTitle
                    size: RoziModalSize.medium
                    bodyPadding: 24
                    onDismissed: historyDialog.close()
                    Loader {
                        width: parent.width
                        active: historyDialog.visible
                        sourceComponent: MeetingHistoryImportSheet {
                            onStarted: historyDialog.close()
                        }
                    }
                }
            }
        }
    }
    // The keyboard focus stays in sight in every scrolling page and dialog of the window.
    FocusInView {}

    // The global search over the blurred window.
    DeferredLoader {
        id: searchOverlay
        sourceComponent: Component { SearchOverlay { parent: Overlay.overlay; behind: root } }
    }
    // The dialogs that only this page's own actions open are built after its first frame.
    DeferredLoader { id: startSheet; sourceComponent: Component { StartSessionSheet { parent: Overlay.overlay } } }
    // So are the dialogs that the shell or the session asks for: a request that comes first builds
    // its dialog at once, which then shows it.
    DeferredLoader {
        id: pickerVisibility
        sourceComponent: Component { PickerVisibilityDialog { parent: Overlay.overlay; z: 10 } }
    }
    Connections {
        target: AppShell.pickerDialogs
        enabled: !pickerVisibility.item
        function onChecklistReady(checklist) { pickerVisibility.ensure().show(checklist) }
    }
    // The custom session type dialog, asked for by the personalization list and the session-type
    // pickers (above the settings dialog it may be opened from).
    DeferredLoader {
        id: customSessionTypeDialog
        sourceComponent: Component { CustomSessionTypeDialog { parent: Overlay.overlay; z: 10 } }
    }
    Connections {
        target: AppShell.customSessionTypeDialogs
        enabled: !customSessionTypeDialog.item
        function onDialogRequested(state) { customSessionTypeDialog.ensure().show(state) }
    }
    DeferredLoader { id: stopSheet; sourceComponent: Component { SessionStopSheet { parent: Overlay.overlay } } }
    Connections {
        target: AppShell.session
        enabled: !stopSheet.item
        ignoreUnknownSignals: true
        function onStopDialogRequested() { stopSheet.ensure().open() }
    }
    // The end-progress dialog, built after the first frame, or at once for an end or a reprocessing
    // that comes first (it opens on one under way when built).
    DeferredLoader {
        needed: {
            const session = AppShell.session
            return !!session && (session.isEndingWithDialog === true || (session.progressDialogTitle || "").length > 0)
        }
        sourceComponent: Component { SessionEndProgressDialog { parent: Overlay.overlay } }
    }
    DeferredLoader { id: resumeError; sourceComponent: Component { ResumeErrorDialog { parent: Overlay.overlay } } }
    Connections {
        target: AppShell.session
        enabled: !resumeError.item
        ignoreUnknownSignals: true
        function onResumeErrorRequested() { resumeError.ensure().open() }
    }
    Connections {
        target: AppShell.session
        ignoreUnknownSignals: true
        function onSpeechSettingsRequested() { root.openSettings(3) }
    }
    // The dialog opens on a notice that is up when it is built.
    DeferredLoader {
        needed: {
            const notice = AppShell.session ? AppShell.session.gpuMemoryNotice : null
            return !!notice && notice.requiredGb !== undefined
        }
        sourceComponent: Component {
            GpuMemoryDialog { parent: Overlay.overlay; onOpenSettingsRequested: root.openSettings() }
        }
    }
    // A start that found the session live on another device asks here whether to end it there.
    DeferredLoader {
        needed: !!AppShell.session && AppShell.session.sessionConflictDevice !== ""
        sourceComponent: Component { SessionConflictDialog { parent: Overlay.overlay } }
    }
    AutoPauseDialogs {}
    WebhookExportDialogs {}
    TranscriptCleanupDialogs {}
    DeferredLoader { id: whatsNew; sourceComponent: Component { WhatsNewDialog { parent: Overlay.overlay } } }
    DeferredLoader {
        id: settingsDialog
        sourceComponent: Component { UnifiedSettingsDialog { parent: Overlay.overlay; behind: root } }
    }
}
