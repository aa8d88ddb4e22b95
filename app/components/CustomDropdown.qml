import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The select control: a field showing the current choice and a list that opens above or below it
// by the room available, with an optional search box, disabled items and a note.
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
    property string labelText
    property string menuNote
    property int searchThreshold: -1
    property bool fieldEnabled: true
    readonly property alias open: controller.open
    readonly property alias controller: controller
    signal activated(var item)

    implicitWidth: 240
    implicitHeight: field.implicitHeight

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
        border.width: 1
        border.color: ComponentTheme.cardBorder
        color: !root.fieldEnabled ? (ComponentTheme.dark ? "#05FFFFFF" : "#04000000")
                                  : (controller.open ? (ComponentTheme.dark ? "#17FFFFFF" : "#0D000000")
                                                     : (ComponentTheme.dark ? "#0DFFFFFF" : "#06000000"))
        Text {
            visible: root.labelText.length > 0
            text: root.labelText
            font.pixelSize: 11
            color: ComponentTheme.textSecondary
            x: 10
            y: -height / 2
            leftPadding: 2
            rightPadding: 2
            Rectangle { anchors.fill: parent; z: -1; color: ComponentTheme.background }
        }
        RowLayout {
            id: fieldRow
            anchors.fill: parent
            anchors.margins: 12
            Text {
                Layout.fillWidth: true
                text: root.labelOf(root.value)
                font.pixelSize: 14
                elide: Text.ElideRight
                color: root.fieldEnabled ? ComponentTheme.onSurface
                                         : Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.5)
            }
            Text {
                text: controller.open ? "\uE070" : "\uE06D"
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.onSurfaceVariant
                opacity: root.fieldEnabled ? 1 : 0.5
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: RoziStyle.clickCursor(root.fieldEnabled)
            onClicked: controller.toggle()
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
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: controller.close()
        background: Rectangle {
            color: ComponentTheme.surface
            border.width: 1
            border.color: ComponentTheme.outline
            radius: 8
        }
        contentItem: ColumnLayout {
            id: menuColumn
            spacing: 0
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
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: list.contentHeight > list.height }
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property var item: root.items[modelData]
                    readonly property bool selected: item === root.value
                    readonly property bool itemEnabled: controller.isItemEnabled(modelData)
                    objectName: "customDropdownItem" + modelData
                    width: ListView.view ? ListView.view.width : 0
                    implicitHeight: Math.max(35, itemRow.implicitHeight + 16)
                    color: selected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1) : "transparent"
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
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.accent
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.labelOf(row.item)
                            font.pixelSize: 14
                            font.weight: row.selected ? 600 : 400
                            color: ComponentTheme.onSurface
                            elide: Text.ElideRight
                        }
                        Text {
                            readonly property string mark: typeof root.itemTrailing === "function" ? String(root.itemTrailing(row.item) || "") : ""
                            visible: mark.length > 0
                            text: mark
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
