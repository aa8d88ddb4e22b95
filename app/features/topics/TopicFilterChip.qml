import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session's topic chip: the topic's badge (or "Select Topic"), and while `interactive` a
// searchable dropdown to pick another topic or "No topic", to go to the topic and to create one.
// It stores nothing: every choice is a signal to the host. `topics` are picker rows in the host's
// order; `selectedKey` is the shown topic's key (empty: none). With `suggestedTopicName` the chip's
// place shows the recap's suggestion in its compact form, whose "Choose another topic…" opens this
// chip's dropdown. With `sessionOf` (a function giving the chip's session map) team topics are
// greyed with a hint while that session is the one being recorded and may not go to the cloud yet;
// the dropdown opens once that check has answered.
Item {
    id: root
    objectName: "topicFilterChip"
    property var topics: []
    property string selectedKey: ""
    property bool interactive: true
    property bool showNoTopicOption: true
    property bool showCreateOptions: false
    property bool canCreate: false
    property bool canCreateFromSession: false
    property bool canViewTopic: false
    property bool compact: false
    property string suggestedTopicName: ""
    property var sessionOf: null
    readonly property bool open: dropdownLoader.item ? dropdownLoader.item.opened : false
    readonly property TopicFilterChipModel model: chipModel
    // A topic row (its key) or "No topic" ("") was picked.
    signal topicSelected(string key)
    signal viewTopicRequested()
    signal createNewTopicRequested()
    signal createTopicFromSessionRequested()
    signal suggestionAccepted()
    signal suggestionDismissed()

    // Team topics are refused for this session (checked while the dropdown opens or is open).
    readonly property bool teamTopicsBlocked: gate.blocked
    property bool opening: false
    TeamTopicAssignmentGate {
        id: gate
        sessions: {
            if (!(root.opening || root.open) || typeof root.sessionOf !== "function") return []
            if (!root.topics.some(t => t && t.isTeam)) return []
            const session = root.sessionOf()
            return session ? [session] : []
        }
        // Later: the answer may come while the sessions above are being set.
        onCheckingChanged: if (root.opening && !checking) Qt.callLater(root.openNow)
    }

    readonly property bool showsSuggestion: suggestedTopicName !== ""
    readonly property Item shownFace: showsSuggestion && suggestionLoader.item ? suggestionLoader.item : face
    implicitWidth: shownFace.implicitWidth
    implicitHeight: shownFace.implicitHeight

    TopicFilterChipModel {
        id: chipModel
        topics: root.topics
        selectedKey: root.selectedKey
    }

    readonly property bool showGoTo: chipModel.hasSelection && root.canViewTopic
    readonly property bool showCreate: root.showCreateOptions && root.canCreate
    readonly property bool showCreateFromSession: root.showCreate && root.canCreateFromSession

    function showDropdown() {
        if (!root.interactive || root.open || root.opening) return
        root.opening = true
        // The team-topic check answers before the dropdown shows.
        if (!gate.checking) root.openNow()
    }
    function openNow() {
        if (!root.opening) return
        const win = Overlay.overlay
        if (!win || !root.interactive) { root.opening = false; return }
        if (!win) return
        // The dropdown is made on its first opening: most chips are never opened, and its search
        // field and list would otherwise cost the chip's first frame.
        dropdownLoader.active = true
        const dropdown = dropdownLoader.item
        if (!dropdown) { root.opening = false; return }
        const anchor = root.shownFace
        const at = anchor.mapToItem(win, 0, 0)
        const actions = []
        if (root.showGoTo) actions.push(L10n.t.goToTopic)
        if (root.showCreate) actions.push(L10n.t.createNewTopic)
        if (root.showCreateFromSession) actions.push(L10n.t.createTopicFromSession)
        const p = chipModel.placement(at.x, at.y, anchor.width, anchor.height, win.width, win.height,
                                      root.showNoTopicOption ? L10n.t.noTopic : "", actions)
        dropdown.x = p.x
        // Opening upwards, the list's bottom edge stays 4 above the chip however short the list is.
        dropdown.upwards = p.upwards
        dropdown.edgeY = p.upwards ? p.y + p.maxHeight : p.y
        dropdown.width = p.width
        dropdown.maxHeight = p.maxHeight
        dropdown.open()
        root.opening = false
    }
    function hideDropdown() { if (dropdownLoader.item) dropdownLoader.item.close() }
    // The closed list (Escape, a row picked by key) leaves the keyboard to the window: the shown
    // face takes it back. A press elsewhere that took the focus keeps it.
    function takeFocusBack() {
        const win = root.Window.window
        const focused = win ? win.activeFocusItem : null
        if (!root.visible || (focused && focused !== win.contentItem)) return
        const target = root.showsSuggestion && suggestionLoader.item ? suggestionLoader.item.focusTarget : face
        target.forceActiveFocus(Qt.PopupFocusReason)
    }

    // The suggestion in the chip's place: made only for a session that has one.
    Loader {
        id: suggestionLoader
        active: root.showsSuggestion
        visible: active
        sourceComponent: Component {
            TopicSuggestionChip {
                objectName: "topicFilterChipSuggestion"
                compact: true
                canChooseAnother: root.interactive
                topicName: root.suggestedTopicName
                onAccepted: root.suggestionAccepted()
                onDismissed: root.suggestionDismissed()
                onChooseAnother: root.showDropdown()
            }
        }
    }

    AbstractButton {
        id: face
        objectName: "topicFilterChipFace"
        Accessible.name: chipModel.hasSelection && chipModel.selectedRow.name ? chipModel.selectedRow.name
                       : root.compact ? L10n.t.topic : L10n.t.selectTopic
        visible: !root.showsSuggestion
        enabled: !root.showsSuggestion
        hoverEnabled: true
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight
        padding: 0
        contentItem: Loader {
            sourceComponent: chipModel.hasSelection ? badgeFace : emptyFace
        }
        background: null
        HoverHandler { cursorShape: root.interactive || (chipModel.hasSelection && root.canViewTopic) ? Qt.PointingHandCursor : Qt.ArrowCursor }
        onClicked: {
            if (root.interactive) root.showDropdown()
            else if (chipModel.hasSelection && root.canViewTopic) root.viewTopicRequested()
        }
    }
    Component {
        id: badgeFace
        TopicBadge { topic: chipModel.selectedRow; showChevron: root.interactive; compact: root.compact }
    }
    Component {
        id: emptyFace
        Rectangle {
            objectName: "topicFilterChipEmpty"
            implicitHeight: 22
            implicitWidth: emptyRow.implicitWidth + 16
            radius: 6
            color: ComponentTheme.surfaceContainerHighest
            border.width: 1
            border.color: ComponentTheme.cardBorder
            RowLayout {
                id: emptyRow
                anchors.centerIn: parent
                spacing: 2
                Text {
                    text: root.compact ? L10n.t.topic : L10n.t.selectTopic
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
                Text {
                    visible: root.interactive
                    text: "\uE06D"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
            }
        }
    }

    // One row of the dropdown: a topic, or "No topic" with `row` null.
    component MenuRow: AbstractButton {
        id: menuRow
        property var row: null
        readonly property bool selected: row ? row.key === root.selectedKey : root.selectedKey === ""
        Accessible.role: Accessible.RadioButton
        Accessible.name: row ? row.name : L10n.t.noTopic
        Accessible.checkable: true
        Accessible.checked: selected
        readonly property color tint: row && row.hasColor ? (ComponentTheme.dark && row.darkColor ? row.darkColor : row.color) : ComponentTheme.text
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 36
        hoverEnabled: true
        // A team topic while team topics are refused: half transparent, no tap.
        enabled: !(row && row.isTeam && gate.blocked)
        opacity: enabled ? 1 : 0.5
        // The team marker and the check mark keep clear of the scroll bar.
        rightPadding: 12
        background: Rectangle { color: menuRow.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent" }
        contentItem: RowLayout {
            spacing: 10
            Rectangle {
                Layout.leftMargin: 12
                implicitWidth: 24
                implicitHeight: 24
                radius: 6
                color: menuRow.row ? Qt.rgba(menuRow.tint.r, menuRow.tint.g, menuRow.tint.b, 0.15) : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: menuRow.row ? menuRow.row.iconText : "\u2013"
                    textFormat: Text.PlainText
                    font.family: menuRow.row && !menuRow.row.iconIsEmoji ? ComponentTheme.iconFontFamily : ComponentTheme.emojiFontFamily
                    font.pixelSize: 13
                    color: menuRow.row ? menuRow.tint : ComponentTheme.textSecondary
                }
            }
            Text {
                Layout.fillWidth: true
                text: menuRow.row ? menuRow.row.name : L10n.t.noTopic
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.bold: menuRow.selected
                color: ComponentTheme.text
            }
            Text {
                visible: !!(menuRow.row && menuRow.row.isTeam)
                text: "\uE1A4"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            Text {
                visible: menuRow.selected
                text: "\uE06C"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 14
                color: ComponentTheme.primary
            }
        }
        onClicked: {
            root.topicSelected(menuRow.row ? menuRow.row.key : "")
            root.hideDropdown()
        }
    }
    component ActionRow: AbstractButton {
        id: actionRow
        property string label
        Accessible.name: label
        width: parent ? parent.width : implicitWidth
        implicitHeight: 36
        hoverEnabled: true
        background: Rectangle {
            color: actionRow.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent"
            border.width: actionRow.visualFocus ? 2 : 0
            border.color: ComponentTheme.focusAccent
        }
        contentItem: Text {
            leftPadding: 12
            text: actionRow.label
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ComponentTheme.text
        }
    }
    component Divider: Rectangle { width: parent ? parent.width : 0; height: 1; color: ComponentTheme.divider }

    Loader {
        id: dropdownLoader
        active: false
        sourceComponent: dropdownComponent
    }
    Component {
        id: dropdownComponent
        Popup {
            id: dropdown
            objectName: "topicFilterChipDropdown"
            parent: Overlay.overlay
            property real maxHeight: 420
            property bool upwards: false
            property real edgeY: 0
            y: upwards ? edgeY - height : edgeY
            padding: 0
            // The open list takes the keyboard: Tab goes through its rows, and Escape closes it
            // alone instead of reaching the page under it (which would close the session).
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            height: Math.min(column.implicitHeight, maxHeight)
            onAboutToShow: {
                chipModel.searchText = ""
                searchField.text = ""
                list.positionViewAtBeginning()
            }
            onOpened: if (chipModel.showSearch) searchField.inputItem.forceActiveFocus()
            onClosed: {
                chipModel.searchText = ""
                searchField.text = ""
                root.takeFocusBack()
            }
            background: Rectangle {
                radius: 10
                color: ComponentTheme.surface
                border.width: 1
                border.color: ComponentTheme.cardBorder
            }
            contentItem: Column {
                id: column
                Text {
                    id: teamHint
                    objectName: "topicFilterTeamHint"
                    visible: gate.blocked
                    width: parent.width
                    padding: 12
                    bottomPadding: 4
                    text: gate.hint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
                Item {
                    visible: chipModel.showSearch
                    width: parent.width
                    height: searchField.implicitHeight + 8
                    RoziTextField {
                        id: searchField
                        objectName: "topicFilterSearch"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 16
                        x: 8
                        hintText: L10n.t.search
                        iconText: "\uE151"
                        onTextChanged: {
                            chipModel.searchText = text
                            list.positionViewAtBeginning()
                        }
                    }
                    MiniIconButton {
                        objectName: "topic-filter-clear-search"
                        tooltip: L10n.t.clear
                        visible: searchField.text !== ""
                        anchors { right: searchField.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        iconText: "\uE1B2"
                        onClicked: searchField.text = ""
                    }
                }
                ListView {
                    id: list
                    objectName: "topicFilterList"
                    width: parent.width
                    height: Math.min(contentHeight, Math.max(0, dropdown.maxHeight - (chipModel.showSearch ? searchField.height + 8 : 0)
                                                               - actions.implicitHeight - (teamHint.visible ? teamHint.height : 0)))
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    header: MenuRow { visible: root.showNoTopicOption && chipModel.searchText === ""; height: visible ? 36 : 0; objectName: "topicFilterNoTopic" }
                    model: chipModel.rows
                    delegate: MenuRow { required property var modelData; required property int index; objectName: "topicFilterRow_" + index; row: modelData }
                    footer: Text {
                        objectName: "topicFilterNoMatches"
                        visible: chipModel.noMatches
                        height: visible ? 36 : 0
                        leftPadding: 12
                        verticalAlignment: Text.AlignVCenter
                        text: L10n.t.noMatchesFound
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.italic: true
                        color: ComponentTheme.textSecondary
                    }
                }
                Column {
                    id: actions
                    width: parent.width
                    Divider { visible: root.showGoTo }
                    ActionRow {
                        objectName: "topicFilterGoToTopic"
                        visible: root.showGoTo
                        label: L10n.t.goToTopic
                        onClicked: { dropdown.close(); root.viewTopicRequested() }
                    }
                    Divider { visible: root.showCreate && !root.showGoTo }
                    ActionRow {
                        objectName: "topicFilterCreateTopic"
                        visible: root.showCreate
                        label: L10n.t.createNewTopic
                        onClicked: { dropdown.close(); root.createNewTopicRequested() }
                    }
                    ActionRow {
                        objectName: "create-topic-from-session"
                        visible: root.showCreateFromSession
                        label: L10n.t.createTopicFromSession
                        onClicked: { dropdown.close(); root.createTopicFromSessionRequested() }
                    }
                }
            }
        }
    }
}
