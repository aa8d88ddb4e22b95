import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The select control: a field showing the current choice and a list that opens above or below it
// by the room available, with an optional search box, disabled items and a note. From the keyboard
// it is a combo box: Tab reaches it, Space, Enter or Alt+Down open it, Up and Down move over the
// enabled rows, Enter picks and Escape closes.
Item {
    id: root
    objectName: "customDropdown"
    property var value
    property var items: []
    property var itemLabel            // function(item) → string; default: the item's text form
    property var isItemEnabled        // function(item) → bool; default: every item enabled
    property var searchTextOf         // function(item) → string; default: the label
    property var alwaysShowInSearch   // function(item) → bool
    property var itemTrailing         // function(item) → string shown after the label, or ""
    property var itemIcon             // function(item) → glyph of the icon font before the label, or ""
    property var itemIconColor        // function(item) → colour of that glyph, or undefined
    property var itemIconIsEmoji      // function(item) → true when that glyph is an emoji (drawn in the text font)
    property var itemBadge            // function(item) → glyph of the icon font after the label, or ""
    property string fieldIcon         // glyph before the closed field's text
    property color fieldIconColor: ComponentTheme.onSurfaceVariant
    property bool fieldIconIsEmoji: false
    property bool fieldBusy: false    // a small progress indicator after the closed field's text
    property string labelText
    // The opaque colour the field lies on (a page, a card or a dialog), which the floating label's
    // backing takes so that the label interrupts the outline without a box of another colour.
    readonly property color labelBackdrop: backdropColor(ComponentTheme.dark)
    property string menuNote
    property int searchThreshold: -1
    property bool fieldEnabled: true
    readonly property alias open: controller.open
    readonly property alias controller: controller
    signal activated(var item)

    implicitWidth: 240
    implicitHeight: field.implicitHeight
    activeFocusOnTab: fieldEnabled
    Accessible.role: Accessible.ComboBox
    Accessible.name: labelText.length > 0 ? labelText : labelOf(value)
    Accessible.focusable: fieldEnabled

    Keys.onPressed: (event) => {
        if (controller.open || !root.fieldEnabled) return
        const opens = event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                      || (event.key === Qt.Key_Down && (event.modifiers & Qt.AltModifier))
        if (!opens) return
        controller.toggle()
        event.accepted = true
    }

    // Keys of the open list; `typing` when they reach the search box, which keeps Space for text.
    function listKey(event, typing) {
        switch (event.key) {
        case Qt.Key_Up:
            if (event.modifiers & Qt.AltModifier) controller.close()
            else controller.moveCurrent(-1)
            break
        case Qt.Key_Down:
            controller.moveCurrent(1)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            controller.pickCurrent()
            break
        case Qt.Key_Space:
            if (typing) return
            controller.pickCurrent()
            break
        case Qt.Key_Escape:
            controller.close()
            break
        case Qt.Key_Tab:
        case Qt.Key_Backtab: {
            // Closes the list and moves on from the field, in one key press.
            controller.close()
            const next = root.nextItemInFocusChain(event.key === Qt.Key_Tab)
            if (next) next.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            break
        }
        default:
            return
        }
        event.accepted = true
    }

    // The first opaque colour above the field: an enclosing rectangle's or a control's, popup's
    // or card's background; else the page background. `dark` only makes a theme switch re-read it.
    function backdropColor(dark) {
        for (let p = root.parent; p; p = p.parent) {
            if (p.visible === false) continue
            if (p.color !== undefined && p.color.a > 0.9) return p.color
            if (p.background && p.background.visible && p.background.color !== undefined && p.background.color.a > 0.9)
                return p.background.color
            if (p.fillColor !== undefined && p.fillColor.a > 0.9) return p.fillColor
        }
        return ComponentTheme.background
    }

    function labelOf(item) {
        if (item === undefined || item === null) return ""
        return typeof root.itemLabel === "function" ? String(root.itemLabel(item)) : String(item)
    }
    function enabledOf(item) { return typeof root.isItemEnabled === "function" ? !!root.isItemEnabled(item) : true }

    DropdownController {
        id: controller
        enabled: root.fieldEnabled
        searchThreshold: root.searchThreshold
        searchTexts: root.items.map(it => typeof root.searchTextOf === "function" ? String(root.searchTextOf(it)) : root.labelOf(it))
        enabledFlags: root.items.map(it => root.enabledOf(it))
        alwaysShownFlags: root.items.map(it => typeof root.alwaysShowInSearch === "function" ? !!root.alwaysShowInSearch(it) : false)
        selectedIndex: controller.indexOfValue(root.items, root.value)
        onPicked: (index) => root.activated(root.items[index])
        onOpenChanged: {
            if (open) popup.open()
            else popup.close()
        }
        onSearchFocusRequested: Qt.callLater(() => { if (controller.open) searchField.forceActiveFocus() })
    }

    Rectangle {
        id: field
        objectName: "customDropdownField"
        anchors.left: parent.left
        anchors.right: parent.right
        implicitHeight: Math.max(fieldRow.implicitHeight + 24, 44)
        height: implicitHeight
        radius: 8
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? ComponentTheme.focusAccent : ComponentTheme.cardBorder
        color: !root.fieldEnabled ? (ComponentTheme.dark ? "#05FFFFFF" : "#04000000")
                                  : (controller.open ? (ComponentTheme.dark ? "#17FFFFFF" : "#0D000000")
                                                     : (ComponentTheme.dark ? "#0DFFFFFF" : "#06000000"))
        Text {
            visible: root.labelText.length > 0
            text: root.labelText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ComponentTheme.textSecondary
            x: 10
            y: -height / 2
            leftPadding: 2
            rightPadding: 2
            Rectangle { objectName: "customDropdownLabelBacking"; anchors.fill: parent; z: -1; color: root.labelBackdrop }
        }
        RowLayout {
            id: fieldRow
            anchors.fill: parent
            anchors.margins: 12
            Text {
                visible: root.fieldIcon.length > 0
                text: root.fieldIcon
                textFormat: Text.PlainText
                font.family: root.fieldIconIsEmoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: root.fieldIconColor
            }
            Text {
                Layout.fillWidth: !root.fieldBusy
                text: root.labelOf(root.value)
                textFormat: Text.PlainText  // labels may come from outside (translations)
                font.pixelSize: 14
                elide: Text.ElideRight
                color: root.fieldEnabled ? ComponentTheme.onSurface
                                         : Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.5)
            }
            BusyIndicator {
                visible: root.fieldBusy
                running: root.fieldBusy
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Item { visible: root.fieldBusy; Layout.fillWidth: true }
            Text {
                text: controller.open ? "\uE070" : "\uE06D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.onSurfaceVariant
                opacity: root.fieldEnabled ? 1 : 0.5
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: RoziStyle.clickCursor(root.fieldEnabled)
            onClicked: {
                if (root.fieldEnabled) root.forceActiveFocus(Qt.MouseFocusReason)
                controller.toggle()
            }
        }
    }

    Popup {
        id: popup
        objectName: "custom-dropdown-menu"
        readonly property var placement: {
            const win = root.Window.window
            const top = root.mapToItem(null, 0, 0).y
            return controller.place(win ? win.height : 800, top, field.height)
        }
        parent: field
        x: 0
        width: field.width
        height: Math.min(menuColumn.implicitHeight, placement.maxHeight)
        y: placement.above ? -height - 4 : field.height + 4
        padding: 0
        focus: true
        // Modal without dimming: a press outside the list (the field included) only closes it and
        // never reaches what lies beneath.
        modal: true
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            controller.close()
            // Keyboard focus left with the list: it goes back to the field.
            const win = root.Window.window
            if (root.fieldEnabled && win && (!win.activeFocusItem || win.activeFocusItem === win.contentItem))
                root.forceActiveFocus(Qt.PopupFocusReason)
        }
        background: Rectangle {
            color: ComponentTheme.surface
            border.width: 1
            border.color: ComponentTheme.outline
            radius: 8
        }
        contentItem: ColumnLayout {
            id: menuColumn
            spacing: 0
            focus: true
            Keys.onPressed: (event) => root.listKey(event, false)
            TextField {
                id: searchField
                objectName: "customDropdownSearch"
                visible: controller.searchShown
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 6
                Layout.bottomMargin: 4
                placeholderText: L10n.t.search
                font.pixelSize: 14
                color: ComponentTheme.text
                text: controller.query
                Keys.onPressed: (event) => root.listKey(event, true)
                onTextEdited: {
                    controller.query = text
                    list.positionViewAtBeginning()
                }
            }
            Text {
                visible: root.menuNote.length > 0
                Layout.fillWidth: true
                Layout.margins: 12
                text: root.menuNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            Text {
                objectName: "customDropdownNoMatches"
                visible: controller.noMatches
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: L10n.t.noMatchesFound
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
                font.pixelSize: 14
            }
            ListView {
                id: list
                objectName: "customDropdownList"
                visible: !controller.noMatches
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitHeight: contentHeight
                clip: true
                model: controller.visibleIndexes
                Connections {
                    target: controller
                    function onCurrentIndexChanged() {
                        const at = controller.visibleIndexes.indexOf(controller.currentIndex)
                        if (at >= 0) list.positionViewAtIndex(at, ListView.Contain)
                    }
                }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: list.contentHeight > list.height }
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property var item: root.items[modelData]
                    readonly property bool selected: controller.sameValue(item, root.value)
                    readonly property bool current: controller.currentIndex === modelData
                    readonly property bool itemEnabled: controller.isItemEnabled(modelData)
                    // The shown text, as tests and the accessibility name read it.
                    readonly property string label: root.labelOf(item)
                    objectName: "customDropdownItem" + modelData
                    width: ListView.view ? ListView.view.width : 0
                    implicitHeight: Math.max(35, itemRow.implicitHeight + 16)
                    color: selected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1) : "transparent"
                    border.width: current ? 1 : 0
                    border.color: ComponentTheme.focusAccent
                    Accessible.role: Accessible.ListItem
                    Accessible.name: label
                    Accessible.selected: selected
                    opacity: itemEnabled ? 1 : 0.5
                    RowLayout {
                        id: itemRow
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8
                        Text {
                            visible: row.selected
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.accent
                        }
                        Text {
                            readonly property string glyph: typeof root.itemIcon === "function" ? String(root.itemIcon(row.item) || "") : ""
                            readonly property var tint: typeof root.itemIconColor === "function" ? root.itemIconColor(row.item) : undefined
                            readonly property bool emoji: typeof root.itemIconIsEmoji === "function" && !!root.itemIconIsEmoji(row.item)
                            visible: glyph.length > 0
                            text: glyph
                            textFormat: Text.PlainText
                            font.family: emoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: tint !== undefined && tint !== null ? tint : ComponentTheme.onSurfaceVariant
                        }
                        Text {
                            Layout.fillWidth: !badge.visible
                            text: row.label
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: row.selected ? 600 : 400
                            color: ComponentTheme.onSurface
                            elide: Text.ElideRight
                        }
                        Text {
                            id: badge
                            readonly property string glyph: typeof root.itemBadge === "function" ? String(root.itemBadge(row.item) || "") : ""
                            visible: glyph.length > 0
                            text: glyph
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                        Item { visible: badge.visible; Layout.fillWidth: true }
                        Text {
                            readonly property string mark: typeof root.itemTrailing === "function" ? String(root.itemTrailing(row.item) || "") : ""
                            visible: mark.length > 0
                            text: mark
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: RoziStyle.clickCursor(row.itemEnabled)
                        onClicked: controller.pick(row.modelData)
                    }
                }
            }
        }
    }
}
