import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Rozi

// One row of the topics page: a card in the colour of the topic's theme with its icon bleeding out
// of the bottom-right corner, its name (with the team badge, the team lock and the pin), its
// activity line, description and share state, and a more-actions button. The standard layout
// serves extra-large windows, the compact accordion layout all others. A tap opens the topic; the
// menus are the page's (one for all rows, filled when it opens).
ResponsiveCard {
    id: root
    property string name
    property string description
    property color accent: "#a7f3d0"
    // The icon: a glyph of the icon font, or else an emoji (the other one empty).
    property string iconGlyph
    property string iconEmoji
    property string activity
    property bool starred: false
    property bool team: false
    property bool restricted: false
    // A topic another user shared with this one, and its owner as each layout names it.
    property bool shared: false
    property string sharedOwner
    property string sharedOwnerShort
    // How many people the user shared the topic with (0 shows nothing).
    property int shareCount: 0
    property bool canShare: false
    property bool canPin: false
    property bool accordion: false
    // The row's place in its list (own or team) and the more-actions button's name.
    property int rowIndex: -1
    property string moreName
    // What lies behind the card (the page), which shows outside its rounded corners.
    property color backdrop: ComponentTheme.background
    signal tapped()
    signal menuRequested(Item anchor)
    signal contextMenuRequested(real x, real y)

    readonly property bool dark: ComponentTheme.dark
    readonly property real bodySize: 14.5 * ComponentTheme.textScale
    readonly property real metaSize: 11.5 * ComponentTheme.textScale
    readonly property bool hasMenu: !shared || canPin
    readonly property color chipBlue: dark ? "#60A5FA" : "#1D4ED8"

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    clickable: true
    accessibleName: activity.length > 0 ? name + ", " + activity : name
    radius: accordion ? 8 : 12
    fillColor: selected ? Qt.tint(ComponentTheme.card, withAlpha(accent, 0.08)) : ComponentTheme.card
    borderColor: ComponentTheme.cardBorder
    borderWidth: selected ? 0 : 1
    selectionColor: accent
    implicitHeight: Math.ceil(content.implicitHeight) + (accordion ? 20 : 32)
    onClicked: tapped()
    onSecondaryClicked: (x, y) => contextMenuRequested(x, y)

    hoverDecoration: Component {
        // The accent laid over the card from left to right, a glow from the bottom-right corner,
        // and an outline that warms towards the accent.
        Rectangle {
            id: decoration
            readonly property color grey: root.dark ? "#5A5A5A" : "#BFBFBF"
            radius: root.radius
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: decoration.grey }
                GradientStop { position: 1; color: Qt.tint(decoration.grey, root.withAlpha(root.accent, root.dark ? 0.45 : 0.35)) }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: root.radius - 1
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: ComponentTheme.card }
                    GradientStop { position: 1; color: Qt.tint(ComponentTheme.card, root.withAlpha(root.accent, root.dark ? 0.2 : 0.14)) }
                }
            }
            Shape {
                anchors.fill: parent
                ShapePath {
                    id: glow
                    strokeWidth: 0
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: root.width; centerY: root.height
                        focalX: root.width; focalY: root.height
                        centerRadius: Math.min(root.width, root.height)
                        GradientStop { position: 0; color: root.withAlpha(root.accent, root.dark ? 0.18 : 0.12) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    // The card's rounded outline, 1 pixel in.
                    readonly property real r: root.radius - 1
                    readonly property real right: root.width - 1
                    readonly property real bottom: root.height - 1
                    startX: 1 + glow.r; startY: 1
                    PathLine { x: glow.right - glow.r; y: 1 }
                    PathArc { x: glow.right; y: 1 + glow.r; radiusX: glow.r; radiusY: glow.r }
                    PathLine { x: glow.right; y: glow.bottom - glow.r }
                    PathArc { x: glow.right - glow.r; y: glow.bottom; radiusX: glow.r; radiusY: glow.r }
                    PathLine { x: 1 + glow.r; y: glow.bottom }
                    PathArc { x: 1; y: glow.bottom - glow.r; radiusX: glow.r; radiusY: glow.r }
                    PathLine { x: 1; y: 1 + glow.r }
                    PathArc { x: 1 + glow.r; y: 1; radiusX: glow.r; radiusY: glow.r }
                }
            }
        }
    }

    // The icon, 76 pixels, 12 beyond the right edge and 18 below the bottom: only its upper left
    // shows behind the content. An emoji is drawn whole, fitted to the square, from a picture made
    // once (its bitmap is costly to draw afresh on every row).
    Text {
        objectName: "topicTileBleedIcon"
        visible: root.iconEmoji.length === 0
        width: 76; height: 76
        x: root.width - 76 + 12
        y: root.height - 76 + 18
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.iconGlyph
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 76
        color: root.accent
        opacity: root.dark ? 0.25 : 0.45
    }
    EmojiGlyphItem {
        objectName: "topicTileBleedEmoji"
        visible: root.iconEmoji.length > 0
        width: 76; height: 76
        x: root.width - 76 + 12
        y: root.height - 76 + 18
        text: root.iconEmoji
        fontFamily: ComponentTheme.emojiFontFamily
        color: root.accent
        opacity: root.dark ? 0.2 : 0.35
    }
    // The card clips the icon to its rectangle; the rounded corner is cut by painting what lies
    // behind the card outside the corner's arc: a ring whose inner edge is that arc, seen only
    // within the corner's square.
    Item {
        x: root.width - root.radius
        y: root.height - root.radius
        width: root.radius
        height: root.radius
        clip: true
        Rectangle {
            readonly property real ring: Math.ceil(root.radius * 0.5) + 1
            x: -root.radius - ring
            y: -root.radius - ring
            width: 2 * (root.radius + ring)
            height: width
            radius: root.radius + ring
            color: "transparent"
            border.width: ring
            border.color: root.backdrop
        }
    }

    // A blue chip with the share icon (a topic shared with or by the user).
    component ShareChip: Rectangle {
        property alias text: label.text
        implicitWidth: chipRow.implicitWidth + 12
        implicitHeight: 20
        radius: 6
        color: root.withAlpha(root.chipBlue, 0.1)
        border.width: 1
        border.color: root.withAlpha(root.chipBlue, 0.45)
        Row {
            id: chipRow
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE155"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 11
                color: root.chipBlue
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Math.max(0, root.width - 120))
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 11 * ComponentTheme.textScale
                color: root.chipBlue
            }
        }
    }

    Item {
        id: content
        x: root.accordion ? 12 : 16
        y: root.accordion ? 10 : 16
        width: root.width - 2 * x
        implicitHeight: Math.max(texts.implicitHeight, side.implicitHeight)

        Column {
            id: texts
            width: parent.width - side.width - (side.width > 0 ? 8 : 0)
            spacing: 3
            // Name, team badge, team lock, pin, placed as a row would place them. The name's width
            // does not follow its own text, so a new name is laid out once, not again at its width.
            Item {
                id: titleRow
                // Where the name ends: its text, or all of its room when cut short.
                readonly property real nameEnd: title.truncated ? title.width : Math.min(title.width, Math.ceil(title.contentWidth))
                width: pin.visible ? pin.x + pin.width : lock.visible ? lock.x + lock.width : badge.visible ? badge.x + badge.width : nameEnd
                height: Math.max(title.height, badge.height, lock.height, pin.visible ? pin.height : 0)
                Text {
                    id: title
                    objectName: "topicRowName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, texts.width - badge.width - lock.width - (pin.visible ? pin.width : 0) - 18)
                    text: root.name
                    textFormat: Text.PlainText
                    font.pixelSize: root.bodySize
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    // From the left whatever the script: a right-to-left name would otherwise go to
                    // the far end of its room, away from the badge, lock and pin placed after it.
                    horizontalAlignment: Text.AlignLeft
                    color: ComponentTheme.text
                }
                Loader {
                    id: badge
                    x: titleRow.nameEnd + 6
                    anchors.verticalCenter: parent.verticalCenter
                    active: root.team
                    visible: active
                    sourceComponent: SharedTopicBadge { objectName: "teamTopicRowBadge_" + root.rowIndex }
                }
                Loader {
                    id: lock
                    x: (badge.visible ? badge.x + badge.width : titleRow.nameEnd) + 6
                    anchors.verticalCenter: parent.verticalCenter
                    active: root.team && root.restricted
                    visible: active
                    sourceComponent: Text {
                        objectName: "topicTileLock"
                        text: "\uE10B"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                        HoverHandler { id: lockHover }
                        ToolTip.visible: lockHover.hovered
                        ToolTip.text: L10n.t.sharedTopicRestrictedStatus
                    }
                }
                Text {
                    id: pin
                    objectName: "topicTilePin"
                    visible: root.starred
                    x: (lock.visible ? lock.x + lock.width : badge.visible ? badge.x + badge.width : titleRow.nameEnd) + 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uE259"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 12
                    color: root.dark ? "#E0E0E0" : "#525252"
                }
            }
            Text {
                objectName: "topicTileActivity"
                width: parent.width
                visible: text.length > 0
                text: root.activity
                textFormat: Text.PlainText
                font.pixelSize: root.metaSize
                elide: Text.ElideRight
                color: ComponentTheme.textSecondary
            }
            Loader {
                active: root.shared && !root.accordion
                visible: active
                sourceComponent: ShareChip {
                    objectName: "topicTileSharedBy"
                    text: L10n.t.sharedBy + " " + root.sharedOwner + " - " + L10n.t.viewOnly
                }
            }
            Text {
                objectName: "topicTileDescription"
                width: parent.width
                visible: text.length > 0
                text: root.description
                textFormat: Text.PlainText
                font.pixelSize: root.bodySize
                wrapMode: root.accordion ? Text.NoWrap : Text.Wrap
                maximumLineCount: root.accordion ? 1 : 2
                elide: Text.ElideRight
                color: root.accordion ? ComponentTheme.textSecondary : ComponentTheme.onSurfaceVariant
            }
            Loader {
                active: !root.shared && root.canShare && root.shareCount >= 1 && !root.accordion
                visible: active
                sourceComponent: ShareChip {
                    objectName: "topicTileSharedWith"
                    text: "Shared with " + root.shareCount + " " + (root.shareCount === 1 ? "person" : "people")
                }
            }
        }

        // The accordion's share chips, then the more-actions button (both layouts).
        Row {
            id: side
            anchors.right: parent.right
            anchors.verticalCenter: root.accordion ? parent.verticalCenter : undefined
            spacing: 6
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                active: root.shared && root.accordion
                visible: active
                sourceComponent: ShareChip {
                    objectName: "topicTileSharedBy"
                    text: root.sharedOwnerShort.length > 0 ? L10n.t.sharedBy + " " + root.sharedOwnerShort : "Shared"
                }
            }
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                active: !root.shared && root.canShare && root.shareCount >= 1 && root.accordion
                visible: active
                sourceComponent: ShareChip { objectName: "topicTileSharedWith"; text: "Shared" }
            }
            ToolbarIconButton {
                id: more
                objectName: root.moreName
                anchors.verticalCenter: parent.verticalCenter
                visible: root.hasMenu
                iconText: "\uE0B7"
                tooltip: ""
                Accessible.name: L10n.t.meetingPromptMenuLabel
                Accessible.role: Accessible.ButtonMenu
                onClicked: root.menuRequested(more)
                // A plain icon: no box of its own at rest, so the icon bleeding out of the corner
                // shows around it.
                background: Rectangle {
                    radius: 8
                    color: more.hovered || more.visualFocus ? (root.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
                    border.width: more.visualFocus ? 2 : 0
                    border.color: ComponentTheme.focusAccent
                }
            }
        }
    }
}
