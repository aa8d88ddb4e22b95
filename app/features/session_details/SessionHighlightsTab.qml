import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Highlights tab of the session details overlay. Desktop layouts: the session's highlights
// listed 256 pixels wide beside the selected one's details, in a bordered box in the reading
// column. Narrow layout, or a tab too small for both: the highlights as cards; a tap opens the
// details in a bottom sheet. The list, the selection and the actions are the overlay's
// SessionHighlightsModel.
Item {
    id: root
    objectName: "sessionHighlightsTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var model: overlay ? overlay.highlights : null
    // The narrow layout's, or a tab too small for the list beside readable details (beside the chat
    // pane of a small window): the cards and the sheet then. The details need 260 beside the
    // list's 256, within the box's margins, border and divider.
    readonly property bool narrow: layoutName === "narrow" || (width > 0 && width < 32 + 2 + 256 + 1 + 260)
    readonly property bool empty: !model || model.count === 0
    readonly property bool dark: ComponentTheme.dark
    readonly property color accent: dark ? "#FFA726" : "#F4A034"

    // The row of the selected highlight, else the first.
    function selectedIndex() {
        const rows = model ? model.rows : []
        for (let i = 0; i < rows.length; ++i) if (rows[i].selected) return i
        return 0
    }

    Component.onCompleted: if (model) model.refresh()
    // Widened to the list beside the details, which show the same highlight: the sheet closes.
    onNarrowChanged: if (!narrow) sheet.close()

    Text {
        objectName: "sessionHighlightsEmpty"
        visible: root.empty
        anchors.centerIn: parent
        text: L10n.t.noHighlightsYet
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
    }

    // ---- desktop: list and detail panel
    Rectangle {
        objectName: "sessionHighlightsMasterDetail"
        visible: !root.narrow && !root.empty
        width: Math.min(parent.width - 32, 792)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 16
        anchors.bottomMargin: 16
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: ComponentTheme.cardBorder
        clip: true

        RowLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0
            ListView {
                id: list
                objectName: "sessionHighlightsList"
                Layout.preferredWidth: 256
                Layout.fillHeight: true
                clip: true
                spacing: 8
                topMargin: 12
                bottomMargin: 12
                model: root.model ? root.model.rows : []
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // One Tab stop for the highlights: Up and Down move the ring, Space, Return or
                // Enter show the one it is on. The ring's row is kept apart from the selection and
                // the current index, which a new list of rows resets.
                property int keyIndex: 0
                activeFocusOnTab: true
                keyNavigationEnabled: false
                onActiveFocusChanged: if (activeFocus) moveKey(root.selectedIndex())
                onCountChanged: keyIndex = Math.min(keyIndex, Math.max(0, count - 1))
                function moveKey(to) {
                    keyIndex = Math.max(0, Math.min(count - 1, to))
                    positionViewAtIndex(keyIndex, ListView.Contain)
                }
                Keys.onUpPressed: moveKey(keyIndex - 1)
                Keys.onDownPressed: moveKey(keyIndex + 1)
                Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.model.select(keyIndex) }
                Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) root.model.select(keyIndex) }
                Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) root.model.select(keyIndex) }
                Accessible.role: Accessible.List
                Accessible.name: L10n.t.highlights
                // A reader hears the highlight the arrows are on.
                Accessible.description: root.model && root.model.rows[keyIndex] ? root.model.rows[keyIndex].title : ""
                delegate: Rectangle {
                    id: item
                    required property var modelData
                    required property int index
                    objectName: "sessionHighlightListItem" + index
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.title
                    Accessible.description: modelData.timeLabel
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: root.model.select(item.index)
                    FocusFrame { objectName: "sessionHighlightListItemFocusRing"; visible: list.activeFocus && list.keyIndex === item.index; radius: 12 }
                    readonly property bool selected: modelData.selected
                    readonly property color restColor: root.dark ? "#2D2D2D" : "#F9F7F5"
                    x: 12
                    width: list.width - 24
                    implicitHeight: itemRow.implicitHeight + 20
                    radius: 10
                    border.width: 1
                    color: selected ? (root.dark ? "#3D2E25" : "#FFF5F0")
                         : hover.hovered ? Qt.tint(restColor, Qt.rgba(root.accent.r, root.accent.g, root.accent.b, root.dark ? 0.06 : 0.04))
                         : restColor
                    border.color: selected ? (root.dark ? "#5A4035" : "#FFD4C4")
                                : hover.hovered ? Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.25)
                                : (root.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0.5, 0.5, 0.5, 0.2))
                    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    HoverHandler { id: hover; cursorShape: RoziStyle.clickCursor(true) }
                    TapHandler { onTapped: root.model.select(item.index) }
                    RowLayout {
                        id: itemRow
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 8
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: "\uE412"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 15
                            color: item.selected ? ComponentTheme.primary : ComponentTheme.textSecondary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                objectName: "sessionHighlightListTitle"
                                Layout.fillWidth: true
                                text: item.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: 15
                                color: ComponentTheme.text
                            }
                            SessionHighlightTimeChip {
                                objectName: "sessionHighlightListTime"
                                label: item.modelData.timeLabel
                            }
                        }
                    }
                }
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: ComponentTheme.divider
            }
            SessionHighlightsDetailPanel {
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: root.model
            }
        }
    }

    // ---- narrow: cards and the detail sheet
    ListView {
        id: cards
        objectName: "sessionHighlightCards"
        visible: root.narrow && !root.empty
        anchors.fill: parent
        anchors.margins: 16
        clip: true
        spacing: 10
        model: root.model ? root.model.rows : []
        // One Tab stop, as the list: Up and Down move the ring, Space, Return or Enter open the
        // card it is on; the sheet gives the focus back when it closes.
        property int keyIndex: 0
        activeFocusOnTab: true
        keyNavigationEnabled: false
        onCountChanged: keyIndex = Math.min(keyIndex, Math.max(0, count - 1))
        function moveKey(to) {
            keyIndex = Math.max(0, Math.min(count - 1, to))
            positionViewAtIndex(keyIndex, ListView.Contain)
        }
        function openKey(event) {
            if (event.isAutoRepeat) return
            root.model.select(keyIndex)
            sheet.returnFocus = cards
            sheet.open()
        }
        Keys.onUpPressed: moveKey(keyIndex - 1)
        Keys.onDownPressed: moveKey(keyIndex + 1)
        Keys.onSpacePressed: (event) => openKey(event)
        Keys.onReturnPressed: (event) => openKey(event)
        Keys.onEnterPressed: (event) => openKey(event)
        Accessible.role: Accessible.List
        Accessible.name: L10n.t.highlights
        Accessible.description: root.model && root.model.rows[keyIndex] ? root.model.rows[keyIndex].title : ""
        delegate: Rectangle {
            id: card
            required property var modelData
            required property int index
            objectName: "sessionHighlightCard" + index
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.title
            Accessible.description: modelData.detailTimeLabel
            FocusFrame { objectName: "sessionHighlightCardFocusRing"; visible: cards.activeFocus && cards.keyIndex === card.index; radius: 12 }
            width: cards.width
            implicitHeight: 52
            radius: 10
            color: ComponentTheme.card
            border.width: 1
            border.color: ComponentTheme.cardBorder
            TapHandler {
                onTapped: {
                    root.model.select(card.index)
                    sheet.open()
                }
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 12
                spacing: 10
                Text {
                    text: "\uE412"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 15
                    color: ComponentTheme.primary
                }
                Text {
                    objectName: "sessionHighlightCardTitle"
                    Layout.fillWidth: true
                    text: card.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: ComponentTheme.text
                }
                SessionHighlightTimeChip {
                    objectName: "sessionHighlightCardTime"
                    label: card.modelData.detailTimeLabel
                }
            }
        }
    }

    Drawer {
        id: sheet
        objectName: "sessionHighlightSheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        // Opened by a tap on a card or its keys only, never by a drag from the window's edge.
        dragMargin: 0
        // It takes the keyboard while it covers the tab, and Escape closes it.
        focus: true
        // The list the keys opened the sheet from, which takes the focus back when it closes.
        property Item returnFocus: null
        onClosed: {
            if (returnFocus && returnFocus.visible) returnFocus.forceActiveFocus(Qt.OtherFocusReason)
            returnFocus = null
        }
        width: parent ? parent.width : 0
        height: parent ? parent.height * 0.7 : 0
        background: Rectangle {
            color: ComponentTheme.surface
            radius: 20
            Rectangle {
                width: 36
                height: 4
                radius: 2
                y: 8
                anchors.horizontalCenter: parent.horizontalCenter
                color: ComponentTheme.divider
            }
        }
        SessionHighlightsDetailPanel {
            anchors.fill: parent
            anchors.topMargin: 12
            model: root.model
            onActed: sheet.close()
        }
    }
}
