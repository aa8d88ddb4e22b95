import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The highlights page: the user's highlights flat, by session or by topic, with the selected one's
// details in a card beside the list (a bottom sheet on phone-sized windows). Thin over
// HighlightsScreenModel.
Rectangle {
    id: root
    objectName: "highlightsScreen"
    color: ComponentTheme.background
    readonly property bool desktopStyle: RoziLayout.isDesktop

    // The page's state; a test may hand in a model of its own.
    property HighlightsScreenModel model: HighlightsScreenModel {}
    Binding { target: root.model; property: "compact"; value: RoziLayout.isMobile }
    Binding { target: root.model; property: "bodyWidth"; value: body.width }
    Binding { target: root.model; property: "windowWidth"; value: root.Window.width > 0 ? root.Window.width : root.width }
    Binding { target: root.model; property: "textScale"; value: ComponentTheme.textScale }
    Connections {
        target: root.model
        function onDetailSheetRequested() { sheet.open() }
    }

    // A name that is a link on desktop layouts: the accent colour while hovered.
    component LinkText: Text {
        id: link
        property bool linked: false
        signal activated()
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        color: linked && linkHover.hovered ? ComponentTheme.accentText : ComponentTheme.text
        HoverHandler { id: linkHover; enabled: link.linked; cursorShape: Qt.PointingHandCursor }
        TapHandler { enabled: link.linked; onTapped: link.activated() }
    }

    // The top bar: title, count, refresh and the grouping.
    Item {
        id: topBar
        objectName: "highlightsTopBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 16
            spacing: 8
            Text {
                text: L10n.t.highlights
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            CountBadge {
                objectName: "highlightsCount"
                count: root.model.count
            }
            Item { Layout.fillWidth: true }
            ToolbarActionButton {
                objectName: "highlightsRefresh"
                iconText: "\uE145"
                label: L10n.t.refresh
                tooltip: L10n.t.refresh
                onPressed: root.model.refresh()
            }
            SortFilterButton {
                objectName: "highlightsGroupButton"
                options: [0, 1, 2]
                selected: root.model.groupMode
                labelFor: function(mode) { return root.model.groupModes[mode].label }
                onChosen: function(mode) { root.model.groupMode = mode }
            }
        }
    }

    // The body fades in when the page is first shown; scrolling over its side gutters moves the list.
    EntranceFade {
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
        GutterScrollForwarder {
            id: body
            objectName: "highlightsBody"
            anchors.fill: parent
            readonly property bool empty: !root.model.isLoading && root.model.count === 0

            // The empty view.
            Column {
                objectName: "highlightsEmpty"
                visible: body.empty
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 12
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\uE412"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 56
                    color: Qt.rgba(ComponentTheme.textSecondary.r, ComponentTheme.textSecondary.g, ComponentTheme.textSecondary.b, 0.35)
                }
                Text {
                    objectName: "highlightsEmptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.t.highlightNoHighlights
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: L10n.t.highlightInstructions
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
            }

            // The list pane: centred alone, or at the left beside the card.
            Item {
                id: listPane
                objectName: "highlightsListPane"
                visible: !body.empty
                x: root.model.listX
                width: root.model.listWidth
                height: body.height
                Behavior on x { enabled: !root.model.compact; NumberAnimation { duration: 320; easing.type: Easing.InOutCubic } }
                Behavior on width { enabled: !root.model.compact; NumberAnimation { duration: 320; easing.type: Easing.InOutCubic } }

                SkeletonList {
                    anchors.fill: parent
                    visible: root.model.isLoading && root.model.compact
                    rowHeight: 44
                }
                BusyIndicator {
                    objectName: "highlightsSpinner"
                    anchors.centerIn: parent
                    visible: root.model.isLoading && !root.model.compact
                    running: visible
                }
                ListView {
                    id: list
                    objectName: "highlightsList"
                    anchors.fill: parent
                    visible: !root.model.isLoading
                    clip: true
                    topMargin: 8
                    bottomMargin: 32
                    spacing: 6
                    // On phones the list is pulled down past its top to refresh.
                    boundsBehavior: root.model.compact ? Flickable.DragOverBounds : Flickable.StopAtBounds
                    onDragEnded: if (root.model.compact && verticalOvershoot < -64) root.model.refresh()
                    model: root.model.rowModel
                    delegate: Item {
                        id: entry
                        required property var row
                        readonly property var modelData: row
                        readonly property int indent: entry.modelData.kind === "highlight" ? 16 * entry.modelData.depth
                                                      : entry.modelData.kind === "session" && entry.modelData.nested ? 16 : 0
                        x: 16 + indent
                        width: ListView.view.width - 32 - indent
                        height: loader.item ? loader.item.height : 0
                        Loader {
                            id: loader
                            width: parent.width
                            sourceComponent: entry.modelData.kind === "topic" ? topicComponent
                                           : entry.modelData.kind === "session" ? sessionComponent : highlightComponent
                        }
                        // A highlight of the list: glyph, title and minutes into the session.
                        Component {
                            id: highlightComponent
                            ResponsiveCard {
                                id: hrow
                                objectName: "highlightRow_" + entry.modelData.index
                                clickable: true
                                accessibleName: entry.modelData.title + ", " + entry.modelData.timeLabel
                                selected: entry.modelData.selected
                                fillColor: entry.modelData.selected ? (ComponentTheme.dark ? Qt.tint(ComponentTheme.card, "#14FFFFFF") : Qt.tint(ComponentTheme.card, "#0A000000"))
                                         : entry.modelData.depth === 0 ? ComponentTheme.card : "transparent"
                                borderWidth: entry.modelData.depth === 0 ? 1 : 0
                                borderColor: ComponentTheme.cardBorder
                                radius: 10
                                height: 44
                                onClicked: root.model.tapHighlight(entry.modelData.index)
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 12
                                    spacing: 8
                                    Text {
                                        text: "\uE412"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 14
                                        color: ComponentTheme.primary
                                    }
                                    Text {
                                        objectName: "highlightRowTitle"
                                        Layout.fillWidth: true
                                        text: entry.modelData.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: root.model.bodySize
                                        color: ComponentTheme.text
                                    }
                                    Text {
                                        text: "\uE087"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: root.model.metaSize
                                        color: ComponentTheme.textSecondary
                                    }
                                    Text {
                                        objectName: "highlightRowTime"
                                        text: entry.modelData.timeLabel
                                        textFormat: Text.PlainText
                                        font.pixelSize: root.model.metaSize
                                        color: ComponentTheme.textSecondary
                                    }
                                }
                            }
                        }
                        // The header of a session accordion (also nested inside a topic).
                        Component {
                            id: sessionComponent
                            ResponsiveCard {
                                id: srow
                                objectName: (entry.modelData.nested ? "nestedSessionHeader_" : "sessionHeader_") + entry.modelData.key
                                clickable: true
                                accessibleName: entry.modelData.title + ", " + entry.modelData.timeLine
                                fillColor: entry.modelData.nested ? "transparent" : ComponentTheme.card
                                borderWidth: 1
                                borderColor: ComponentTheme.cardBorder
                                radius: 10
                                height: sessionColumn.implicitHeight + 20
                                onClicked: root.model.toggleGroup(entry.modelData.nested ? "nested" : "session", entry.modelData.nested ? entry.modelData.topicKey + ":" + entry.modelData.key : entry.modelData.key)
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 8
                                    spacing: 10
                                    Text {
                                        text: entry.modelData.hasAudio ? "\uE13C" : "\uE55A"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 16
                                        color: sessionIconHover.hovered && root.desktopStyle && !entry.modelData.nested ? ComponentTheme.accent : ComponentTheme.textSecondary
                                        HoverHandler { id: sessionIconHover; enabled: root.desktopStyle && !entry.modelData.nested; cursorShape: Qt.PointingHandCursor }
                                        TapHandler { enabled: root.desktopStyle && !entry.modelData.nested; onTapped: root.model.openSession(entry.modelData.key) }
                                    }
                                    Column {
                                        id: sessionColumn
                                        Layout.fillWidth: true
                                        spacing: 2
                                        LinkText {
                                            width: parent.width
                                            linked: root.desktopStyle
                                            text: entry.modelData.title
                                            font.pixelSize: root.model.bodySize
                                            font.weight: Font.Medium
                                            onActivated: root.model.openSession(entry.modelData.key)
                                        }
                                        Text {
                                            width: parent.width
                                            visible: text.length > 0
                                            text: entry.modelData.timeLine
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            font.pixelSize: root.model.metaSize
                                            color: ComponentTheme.textSecondary
                                        }
                                        Rectangle {
                                            visible: entry.modelData.hasTopic
                                            height: 20
                                            width: badgeText.implicitWidth + 14
                                            radius: 10
                                            color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1)
                                            Text { id: badgeText; anchors.centerIn: parent; text: entry.modelData.topicName; textFormat: Text.PlainText; font.pixelSize: 11; color: ComponentTheme.text }
                                            TapHandler { onTapped: root.model.openTopic(entry.modelData.topicKey) }
                                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                                        }
                                    }
                                    CountBadge { count: entry.modelData.count }
                                    Text {
                                        text: entry.modelData.expanded ? "\uE070" : "\uE06D"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 16
                                        color: ComponentTheme.textSecondary
                                    }
                                }
                            }
                        }
                        // The header of a topic accordion.
                        Component {
                            id: topicComponent
                            ResponsiveCard {
                                id: trow
                                objectName: "topicHeader_" + entry.modelData.key
                                clickable: true
                                accessibleName: entry.modelData.title
                                borderWidth: 1
                                borderColor: ComponentTheme.cardBorder
                                radius: 10
                                height: topicColumn.implicitHeight + 20
                                readonly property color tint: entry.modelData.color && entry.modelData.color.length > 0 ? entry.modelData.color : ComponentTheme.textSecondary
                                onClicked: root.model.toggleGroup("topic", entry.modelData.key)
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 8
                                    spacing: 10
                                    Rectangle {
                                        width: 32
                                        height: 32
                                        radius: 8
                                        color: Qt.rgba(trow.tint.r, trow.tint.g, trow.tint.b, 0.1)
                                        Text {
                                            anchors.centerIn: parent
                                            text: "\uE0D7"
                                            textFormat: Text.PlainText
                                            font.family: ComponentTheme.iconFontFamily
                                            font.pixelSize: 16
                                            color: topicIconHover.hovered && root.desktopStyle && entry.modelData.known ? ComponentTheme.accent : trow.tint
                                        }
                                        HoverHandler { id: topicIconHover; enabled: root.desktopStyle && entry.modelData.known; cursorShape: Qt.PointingHandCursor }
                                        TapHandler { enabled: root.desktopStyle && entry.modelData.known; onTapped: root.model.openTopic(entry.modelData.key) }
                                    }
                                    Column {
                                        id: topicColumn
                                        Layout.fillWidth: true
                                        spacing: 2
                                        LinkText {
                                            width: parent.width
                                            linked: root.desktopStyle && entry.modelData.known
                                            text: entry.modelData.title
                                            font.pixelSize: root.model.bodySize
                                            font.weight: Font.Medium
                                            onActivated: root.model.openTopic(entry.modelData.key)
                                        }
                                        Text {
                                            width: parent.width
                                            visible: text.length > 0
                                            text: entry.modelData.description
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            font.pixelSize: root.model.metaSize
                                            color: ComponentTheme.textSecondary
                                        }
                                    }
                                    CountBadge { count: entry.modelData.count }
                                    Text {
                                        text: entry.modelData.expanded ? "\uE070" : "\uE06D"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 16
                                        color: ComponentTheme.textSecondary
                                    }
                                }
                            }
                        }
                    }
                }
                // Fades at the list's edges; the top one grows over the first 32 pixels of scrolling.
                Rectangle {
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    height: 32
                    enabled: false
                    opacity: Math.min(1, Math.max(0, (list.contentY + list.topMargin) / 32))
                    gradient: Gradient {
                        GradientStop { position: 0; color: ComponentTheme.background }
                        GradientStop { position: 1; color: Qt.rgba(ComponentTheme.background.r, ComponentTheme.background.g, ComponentTheme.background.b, 0) }
                    }
                }
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: 32
                    enabled: false
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(ComponentTheme.background.r, ComponentTheme.background.g, ComponentTheme.background.b, 0) }
                        GradientStop { position: 1; color: ComponentTheme.background }
                    }
                }
            }

            // The detail card beside the list; it slides 24 pixels right as it fades out.
            Rectangle {
                id: card
                objectName: "highlightDetailCard"
                visible: !root.model.compact && root.model.cardPresent && !body.empty
                y: 8
                height: body.height - 16
                width: root.model.cardWidth
                x: body.width - root.model.cardRightInset - width
                opacity: root.model.hasSelection ? 1 : 0
                enabled: root.model.hasSelection
                radius: 12
                color: ComponentTheme.card
                border.width: 1
                border.color: ComponentTheme.cardBorder
                clip: true
                Behavior on x { NumberAnimation { duration: 320; easing.type: Easing.InOutCubic } }
                Behavior on opacity { NumberAnimation { duration: 320; easing.type: Easing.InOutCubic } }
                onOpacityChanged: if (opacity === 0 && !root.model.hasSelection) root.model.dropFadedCard()
                HighlightDetailPanel {
                    objectName: "highlightDetailPanel"
                    anchors.fill: parent
                    detail: root.model.detail
                    wide: true
                    bodySize: root.model.bodySize
                    metaSize: root.model.metaSize
                    onShareRequested: root.model.shareShown()
                    onDeleteConfirmed: root.model.deleteShown()
                    onSessionTapped: root.model.openShownSession()
                    onTopicTapped: root.model.openShownTopic()
                }
            }
        }
    }

    // Phone-sized windows: the details in a bottom sheet.
    Drawer {
        id: sheet
        objectName: "highlightDetailSheet"
        edge: Qt.BottomEdge
        parent: Overlay.overlay
        width: parent ? parent.width : root.width
        height: (parent ? parent.height : root.height) * 0.85
        dim: false
        background: Rectangle {
            radius: 16
            color: ComponentTheme.surface
            Rectangle {
                width: 36; height: 4; radius: 2
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                color: Qt.rgba(ComponentTheme.onSurfaceVariant.r, ComponentTheme.onSurfaceVariant.g, ComponentTheme.onSurfaceVariant.b, 0.3)
            }
        }
        HighlightDetailPanel {
            objectName: "highlightSheetPanel"
            anchors.fill: parent
            anchors.topMargin: 16
            detail: root.model.detail
            wide: false
            bodySize: root.model.bodySize
            metaSize: root.model.metaSize
            onShareRequested: root.model.shareShown()
            onDeleteConfirmed: {
                sheet.close()
                root.model.deleteShown()
            }
            onSessionTapped: root.model.openShownSession()
            onTopicTapped: root.model.openShownTopic()
        }
    }
}
