import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The topic's sessions: narrow, a list whose tap opens the session over the screen; wider, the
// list (a drop-down under 680 px) beside the selected session's details.
Item {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    objectName: "topicSessionsTab"
    property TopicDetailsOverlayState screen
    readonly property bool narrow: screen && screen.layout === "narrow"
    readonly property bool compact: width < 680
    // A session opened over the narrow list from its keys gives the keyboard back to the list
    // when it closes.
    property bool sheetFromKeys: false
    // The row of the selected session, else the first.
    function selectedIndex() {
        const rows = screen ? screen.sessions : []
        for (let i = 0; i < rows.length; ++i) if (rows[i].selected) return i
        return 0
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: root.screen && root.screen.isLoadingSessions && root.screen.sessions.length === 0
        running: visible
    }

    // No sessions: the reminder to file some.
    Column {
        objectName: "topicSessionsEmpty"
        visible: root.screen && !root.screen.isLoadingSessions && root.screen.sessions.length === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        spacing: 10
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\uE063"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 48
            color: ComponentTheme.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.t.noSessionsInTopic
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: ComponentTheme.text
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // A team topic says who sees the sessions filed here.
            text: root.screen && root.screen.topic.teamReminder ? root.screen.topic.teamReminder : L10n.t.assignSessionsToTopic
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
    }

    RowLayout {
        visible: root.screen && root.screen.sessions.length > 0
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "topicSessionsList"
            visible: root.narrow || !root.compact
            Layout.preferredWidth: root.narrow ? root.width : 272
            Layout.fillHeight: true
            Layout.fillWidth: root.narrow
            clip: true
            model: root.screen ? root.screen.sessions : []
            spacing: 6
            topMargin: 12
            bottomMargin: 12
            leftMargin: 12
            rightMargin: 12
            // One Tab stop for the sessions: Up and Down move the ring, Space, Return or Enter
            // open the one it is on. The ring's row is kept apart from the current index, which a
            // new list of rows resets.
            property int keyIndex: 0
            // Covered by the opened session, the list is no Tab stop.
            activeFocusOnTab: !sessionSheet.visible
            keyNavigationEnabled: false
            onActiveFocusChanged: if (activeFocus) moveKey(root.selectedIndex())
            onCountChanged: keyIndex = Math.min(keyIndex, Math.max(0, count - 1))
            function moveKey(to) {
                keyIndex = Math.max(0, Math.min(count - 1, to))
                positionViewAtIndex(keyIndex, ListView.Contain)
            }
            function openKey(event) {
                if (event.isAutoRepeat) return
                root.sheetFromKeys = root.narrow
                root.screen.selectSessionAt(keyIndex)
            }
            Keys.onUpPressed: moveKey(keyIndex - 1)
            Keys.onDownPressed: moveKey(keyIndex + 1)
            Keys.onSpacePressed: (event) => openKey(event)
            Keys.onReturnPressed: (event) => openKey(event)
            Keys.onEnterPressed: (event) => openKey(event)
            Accessible.role: Accessible.List
            Accessible.name: L10n.t.tabSessions
            // A reader hears the session the arrows are on.
            Accessible.description: root.screen && root.screen.sessions[keyIndex] ? root.screen.sessions[keyIndex].title : ""
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "topicSessionRow_" + index
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.title
                Accessible.description: modelData.metadata
                Accessible.selectable: true
                Accessible.selected: modelData.selected
                Accessible.onPressAction: root.screen.selectSessionAt(index)
                FocusFrame { objectName: "topicSessionRowFocusRing"; visible: list.activeFocus && list.keyIndex === index; radius: 10 }
                // What a driver picks a row by.
                readonly property string title: modelData.title
                width: list.width - list.leftMargin - list.rightMargin
                height: rowColumn.implicitHeight + 24
                radius: 8
                border.width: 1
                border.color: modelData.selected ? ComponentTheme.accent : (rowHover.hovered ? ComponentTheme.secondaryBorder : ComponentTheme.cardBorder)
                color: modelData.selected ? root.alpha(ComponentTheme.accent, 0.12)
                                          : (rowHover.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.card)
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.screen.selectSessionAt(index) }
                Column {
                    id: rowColumn
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                    spacing: 4
                    Text {
                        width: parent.width
                        text: modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        lineHeight: 1.4
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                    Text {
                        width: parent.width
                        visible: modelData.metadata.length > 0
                        text: modelData.metadata
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        color: ComponentTheme.textSecondary
                    }
                }
            }
        }

        ColumnLayout {
            visible: !root.narrow
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            // Under 680 px: the drop-down in place of the list.
            Rectangle {
                id: sessionSelect
                objectName: "topicSessionSelect"
                visible: root.compact
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.bottomMargin: 8
                implicitHeight: 36
                radius: 8
                color: ComponentTheme.card
                border.width: 1
                border.color: ComponentTheme.cardBorder
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    Text {
                        objectName: "topicSessionSelectTitle"
                        Layout.fillWidth: true
                        text: root.screen ? root.screen.selectedSessionTitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                    Text {
                        text: "\uE06D"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        color: ComponentTheme.textSecondary
                    }
                }
                TapHandler { onTapped: parent.openMenu() }
                function openMenu() { sessionMenu.popup(0, height + 4) }
                // A drop-down for the keyboard and readers too: Tab reaches it, Space, Return,
                // Enter or Alt+Down open its sessions.
                activeFocusOnTab: visible
                Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) openMenu() }
                Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) openMenu() }
                Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) openMenu() }
                Keys.onDownPressed: (event) => { if (event.modifiers & Qt.AltModifier) openMenu(); else event.accepted = false }
                Accessible.role: Accessible.ComboBox
                Accessible.name: L10n.t.tabSessions
                Accessible.description: root.screen ? root.screen.selectedSessionTitle : ""
                Accessible.focusable: true
                Accessible.onPressAction: openMenu()
                FocusFrame { objectName: "topicSessionSelectFocusRing"; visible: parent.activeFocus; radius: 10 }
                Menu {
                    id: sessionMenu
                    width: parent.width
                    // Opened from the keys, the drop-down takes the focus back when the menu closes.
                    property bool returnFocus: false
                    onAboutToShow: returnFocus = sessionSelect.activeFocus
                    onClosed: if (returnFocus && sessionSelect.visible) sessionSelect.forceActiveFocus(Qt.OtherFocusReason)
                    Repeater {
                        model: root.screen ? root.screen.sessions : []
                        delegate: MenuItem {
                            required property var modelData
                            required property int index
                            objectName: "topicSessionMenuItem_" + index
                            text: modelData.title
                            font.weight: modelData.selected ? Font.DemiBold : Font.Normal
                            // Closed first: the selection renews the list, which makes these items anew.
                            onTriggered: {
                                const chosen = index
                                sessionMenu.close()
                                root.screen.selectSessionAt(chosen)
                            }
                        }
                    }
                }
            }
            SessionPanel {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    // Narrow: the selected session over the list.
    // Opened from the list's keys it takes the keyboard, so the keys no longer act on the covered
    // list; Tab goes on into the session and Escape closes it.
    Rectangle {
        id: sessionSheet
        objectName: "topicSessionSheet"
        visible: root.narrow && root.screen && root.screen.hasSelectedSession
        anchors.fill: parent
        color: ComponentTheme.background
        Accessible.role: Accessible.Pane
        Accessible.name: root.screen ? root.screen.selectedSessionTitle : ""
        onVisibleChanged: {
            if (visible) {
                // Tapped while the list had the keyboard, it takes the keyboard too.
                if (root.sheetFromKeys || list.activeFocus) {
                    root.sheetFromKeys = true
                    sessionSheet.forceActiveFocus(Qt.OtherFocusReason)
                }
                return
            }
            if (!root.sheetFromKeys) return
            root.sheetFromKeys = false
            if (list.visible) list.forceActiveFocus(Qt.OtherFocusReason)
        }
        Keys.onEscapePressed: {
            // Escape in one of the session's fields leaves the field, not the session, so that what
            // was typed there and not saved yet stays.
            const focused = sessionSheet.Window.activeFocusItem
            if (focused && focused !== sessionSheet && "cursorPosition" in focused) {
                sessionSheet.forceActiveFocus(Qt.OtherFocusReason)
                return
            }
            if (root.screen) root.screen.closeSelectedSession()
        }
        SessionPanel { anchors.fill: parent; inSheet: true }
    }

    // The selected session: a placeholder, a progress indicator while it loads, then its details
    // screen, made anew for every other session.
    component SessionPanel: Item {
        id: panel
        property bool inSheet: false
        Column {
            objectName: "topicSessionPlaceholder"
            visible: root.screen && !root.screen.hasSelectedSession
            anchors.centerIn: parent
            spacing: 10
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\uE0CC"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 48
                color: ComponentTheme.textSecondary
            }
            Text {
                text: L10n.t.selectSessionToViewDetails
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: root.screen && root.screen.isHydratingSession
            running: visible
        }
        Loader {
            id: details
            anchors.fill: parent
            active: root.screen && root.screen.hasSelectedSession && !root.screen.isHydratingSession && (panel.inSheet === root.narrow)
            // A team topic's session the member may only look at gets the read-only panel.
            sourceComponent: root.screen && root.screen.selectedSessionReadOnly ? readOnlyPanel : fullDetails
        }
        Component {
            id: readOnlyPanel
            TopicReadOnlySessionPanel { screen: root.screen; inSheet: panel.inSheet }
        }
        Component {
            id: fullDetails
            SessionDetailsOverlay {
                objectName: "topicSessionDetails"
                session: root.screen.selectedSession
                isActive: root.screen.selectedSessionIsActive
                embedded: !panel.inSheet
                presentedInModal: panel.inSheet
                showChatPane: false
                // The member's own session of a team topic may leave it from the screen's menu.
                teamTopicRemoval: root.screen.selectedSessionRemoval
                onCloseRequested: root.screen.closeSelectedSession()
                onSessionLeftTopic: (sessionKey, topicLocalId, topicCloudId) => root.screen.sessionLeftTopic(sessionKey, topicLocalId, topicCloudId)
                onSessionEdited: (sessionKey, changes) => root.screen.sessionEdited(sessionKey, changes)
            }
        }
    }
}
