import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The highlights of the topic's sessions, newest first: the list beside the selected highlight's
// details with copy, delete and a tag that opens its session; narrow, a tapped highlight opens
// over the list as its detail card, with share and delete.
Item {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    objectName: "topicHighlightsTab"
    property TopicDetailsOverlayState screen
    // The narrow layout's, or a tab too small for the list beside readable details (beside the chat
    // column of a small window): the list fills the tab and a tapped highlight opens over it.
    readonly property bool narrow: (!!screen && screen.layout === "narrow") || (width > 0 && width < 272 + 240)
    readonly property var detail: screen ? screen.selectedHighlight : ({})
    property bool sheetOpen: false
    // A highlight opened over the list closes when the tab widens to the list beside the details,
    // so a later narrowing does not bring it back untapped.
    onNarrowChanged: if (!narrow) sheetOpen = false
    // Opened from the list's keys, the highlight over the list takes the keyboard and gives it
    // back to the list when it closes.
    property bool sheetFromKeys: false
    onSheetOpenChanged: {
        if (sheetOpen && sheetFromKeys) sheetClose.forceActiveFocus(Qt.TabFocusReason)
        if (!sheetOpen && sheetFromKeys) {
            sheetFromKeys = false
            if (list.visible) list.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    function open(index, fromKeys) {
        screen.selectHighlightAt(index)
        if (!narrow) return
        sheetFromKeys = fromKeys
        sheetOpen = true
    }
    // The row of the selected highlight, else the first.
    function selectedIndex() {
        const rows = screen ? screen.highlights : []
        for (let i = 0; i < rows.length; ++i) if (rows[i].selected) return i
        return 0
    }

    Text {
        objectName: "topicHighlightsEmpty"
        visible: root.screen && root.screen.highlights.length === 0
        anchors.centerIn: parent
        text: L10n.t.noHighlightsYet
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
    }

    RowLayout {
        visible: root.screen && root.screen.highlights.length > 0
        anchors.fill: parent
        spacing: 0
        ListView {
            id: list
            objectName: "topicHighlightsList"
            Layout.preferredWidth: root.narrow ? root.width : 272
            Layout.fillWidth: root.narrow
            Layout.fillHeight: true
            clip: true
            model: root.screen ? root.screen.highlights : []
            spacing: 6
            topMargin: 16
            bottomMargin: 12
            leftMargin: 12
            rightMargin: 14
            // One Tab stop for the highlights: Up and Down move the ring, Space, Return or Enter
            // open the one it is on (narrow, over the list). The ring's row is kept apart from the
            // current index, which a new list of rows resets.
            property int keyIndex: 0
            activeFocusOnTab: true
            keyNavigationEnabled: false
            onActiveFocusChanged: if (activeFocus) moveKey(root.selectedIndex())
            onCountChanged: keyIndex = Math.min(keyIndex, Math.max(0, count - 1))
            function moveKey(to) {
                keyIndex = Math.max(0, Math.min(count - 1, to))
                positionViewAtIndex(keyIndex, ListView.Contain)
            }
            function openKey(event) {
                if (event.isAutoRepeat) return
                root.open(keyIndex, true)
            }
            Keys.onUpPressed: moveKey(keyIndex - 1)
            Keys.onDownPressed: moveKey(keyIndex + 1)
            Keys.onSpacePressed: (event) => openKey(event)
            Keys.onReturnPressed: (event) => openKey(event)
            Keys.onEnterPressed: (event) => openKey(event)
            Accessible.role: Accessible.List
            Accessible.name: L10n.t.highlights
            // A reader hears the highlight the arrows are on.
            Accessible.description: root.screen && root.screen.highlights[keyIndex] ? root.screen.highlights[keyIndex].title : ""
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "topicHighlightRow_" + index
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.title
                Accessible.description: modelData.timeLabel
                Accessible.selectable: true
                Accessible.selected: modelData.selected
                Accessible.onPressAction: root.open(index, false)
                FocusFrame { objectName: "topicHighlightRowFocusRing"; visible: list.activeFocus && list.keyIndex === index; radius: 10 }
                width: list.width - list.leftMargin - list.rightMargin
                height: itemRow.implicitHeight + 20
                radius: 8
                border.width: 1
                border.color: modelData.selected ? ComponentTheme.accent : (hover.hovered ? ComponentTheme.secondaryBorder : ComponentTheme.cardBorder)
                color: modelData.selected ? root.alpha(ComponentTheme.accent, 0.12)
                                          : (hover.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.card)
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.open(index, false) }
                RowLayout {
                    id: itemRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
                    spacing: 8
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: "\uE412"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: modelData.selected ? ComponentTheme.accent : ComponentTheme.textSecondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: modelData.selected ? Font.DemiBold : Font.Medium
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            color: ComponentTheme.text
                        }
                        Row {
                            spacing: 4
                            Text { text: "\uE087"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                            Text { objectName: "topicHighlightTime"; text: modelData.timeLabel; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                        }
                    }
                }
            }
        }
        Detail {
            visible: !root.narrow
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    Rectangle {
        objectName: "topicHighlightSheet"
        visible: root.narrow && root.sheetOpen && !!root.detail.card
        anchors.fill: parent
        color: ComponentTheme.background
        // Escape closes it as its close button does.
        Keys.onEscapePressed: root.sheetOpen = false
        ToolbarIconButton {
            id: sheetClose
            objectName: "topicHighlightSheetClose"
            x: 8
            y: 8
            iconText: "\uE048"
            tooltip: L10n.t.close
            onClicked: root.sheetOpen = false
        }
        Flickable {
            anchors { left: parent.left; right: parent.right; top: sheetClose.bottom; bottom: parent.bottom }
            anchors.margins: 16
            contentHeight: card.implicitHeight + 32
            clip: true
            SessionHighlightDetailCard {
                id: card
                objectName: "topicHighlightCard"
                width: parent.width
                highlight: root.detail.card || ({})
                onShareRequested: (text) => {
                    root.sheetOpen = false
                    root.screen.shareHighlightText(text)
                }
                onDeleteRequested: {
                    root.sheetOpen = false
                    deleteConfirmation.open()
                }
            }
        }
    }

    EditQuestionDialog {
        id: deleteConfirmation
        objectName: "topicHighlightDeleteConfirmation"
        headline: L10n.t.deleteHighlight
        body: L10n.t.deleteHighlightConfirmation
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.delete
        onConfirmed: {
            root.sheetOpen = false
            root.screen.deleteSelectedHighlight()
        }
    }

    component Detail: Item {
        id: detailPane
        property bool inSheet: false
        Text {
            visible: !root.detail.title && !root.detail.mainIdea
            anchors.centerIn: parent
            text: L10n.t.selectHighlightToView
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Flickable {
            objectName: "topicHighlightDetail"
            visible: !!root.detail.title || !!root.detail.mainIdea
            anchors.fill: parent
            anchors.margins: 16
            contentHeight: detailColumn.implicitHeight
            clip: true
            ColumnLayout {
                id: detailColumn
                width: parent.width
                spacing: 14
                RowLayout {
                    Layout.fillWidth: true
                    ToolbarIconButton {
                        visible: detailPane.inSheet
                        iconText: "\uE048"
                        tooltip: L10n.t.close
                        onClicked: root.sheetOpen = false
                    }
                    // The highlight's session: opens it in the sessions tab.
                    Rectangle {
                        objectName: "topicHighlightSessionTag"
                        visible: !!root.detail.sessionTitle
                        implicitHeight: 22
                        implicitWidth: tagRow.implicitWidth + 16
                        Layout.maximumWidth: 320
                        radius: 11
                        color: "transparent"
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                        Row {
                            id: tagRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                text: root.detail.sessionHasRecording ? "\uE13C" : "\uE063"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 12
                                color: ComponentTheme.text
                            }
                            Text {
                                text: root.detail.sessionTitle || ""
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, 280)
                                color: ComponentTheme.text
                            }
                        }
                        function openSession() {
                            root.sheetOpen = false
                            root.screen.openSelectedHighlightSession()
                        }
                        TapHandler { onTapped: parent.openSession() }
                        // A button for the keyboard and readers too: it says it opens the session.
                        activeFocusOnTab: visible
                        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) openSession() }
                        Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) openSession() }
                        Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) openSession() }
                        Accessible.role: Accessible.Button
                        Accessible.name: L10n.t.openSession
                        Accessible.description: root.detail.sessionTitle || ""
                        Accessible.focusable: true
                        Accessible.onPressAction: openSession()
                        FocusFrame { objectName: "topicHighlightSessionTagFocusRing"; visible: parent.activeFocus; radius: 13 }
                    }
                    Item { Layout.fillWidth: true }
                    ToolbarIconButton {
                        objectName: "topicHighlightCopy"
                        iconText: "\uE09E"
                        tooltip: L10n.t.copy
                        onClicked: root.screen.copySelectedHighlight()
                    }
                    ToolbarIconButton {
                        objectName: "topicHighlightDelete"
                        iconText: "\uE18D"
                        tooltip: L10n.t.delete
                        onClicked: deleteConfirmation.open()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: "\uE412"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.accent; textFormat: Text.PlainText }
                    Text {
                        objectName: "topicHighlightTitle"
                        Layout.fillWidth: true
                        text: root.detail.title || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                    Text { text: "\uE087"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                    Text { objectName: "topicHighlightDetailTime"; text: root.detail.detailTime || ""; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                }
                Section { heading: L10n.t.mainIdea; icon: "\uE1C2"; body: root.detail.mainIdea || "" }
                Section { heading: L10n.t.originalContext; icon: "\uE0CC"; body: root.detail.originalContext || ""; italic: true }
                Section { heading: L10n.t.analysis; icon: "\uE412"; body: root.detail.analysis || "" }
            }
        }
    }

    component Section: ColumnLayout {
        property string heading
        property string icon
        property string body
        property bool italic: false
        Layout.fillWidth: true
        spacing: 8
        Row {
            spacing: 6
            Text { text: icon; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.text; textFormat: Text.PlainText }
            Text { text: heading; font.pixelSize: 15; font.weight: Font.DemiBold; color: ComponentTheme.text; textFormat: Text.PlainText }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bodyText.implicitHeight + 24
            radius: 8
            color: root.alpha(ComponentTheme.text, 0.04)
            TextEdit {
                id: bodyText
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: body
                textFormat: TextEdit.PlainText
                font.pixelSize: 15
                font.italic: italic
                color: ComponentTheme.text
            }
        }
    }
}
