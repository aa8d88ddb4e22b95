import QtQuick
import Rozi

// A topic's small coloured label: its icon (glyph or emoji) in the topic's colour and, unless
// compact, its name; a dropdown chevron at the end with `showChevron`. `topic` is a picker row
// (key, name, iconText, iconIsEmoji, hasColor, color).
Rectangle {
    id: root
    objectName: "topicBadge"
    property var topic: ({})
    property bool showChevron: false
    property bool compact: false
    readonly property bool dark: ComponentTheme.dark
    // A colour too dark for the dark theme's surfaces is drawn lightened (`darkColor`).
    readonly property color tint: topic && topic.hasColor ? (dark && topic.darkColor ? topic.darkColor : topic.color) : ComponentTheme.onSurface
    readonly property color ink: dark ? "#ffffff" : "#2a2522"
    implicitHeight: 22
    radius: 6
    color: Qt.rgba(tint.r, tint.g, tint.b, dark ? 0.35 : 0.25)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, dark ? 0.5 : 0.4)

    readonly property real leftPad: compact ? 6 : 8
    readonly property real rightPad: showChevron ? 6 : (compact ? 6 : 8)
    readonly property real iconGap: compact ? (showChevron ? 2 : 0) : 4
    readonly property real nameGap: !compact && showChevron ? 4 : 0
    implicitWidth: leftPad + icon.implicitWidth + iconGap + (compact ? 0 : name.implicitWidth + nameGap)
                   + (showChevron ? chevron.implicitWidth : 0) + rightPad

    Row {
        anchors { left: parent.left; leftMargin: root.leftPad; verticalCenter: parent.verticalCenter }
        Text {
            id: icon
            objectName: "topicBadgeIcon"
            anchors.verticalCenter: parent.verticalCenter
            text: root.topic && root.topic.iconText ? root.topic.iconText : ""
            textFormat: Text.PlainText
            font.family: root.topic && root.topic.iconIsEmoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
            font.pixelSize: 12
            color: root.tint
        }
        Item { width: root.iconGap; height: 1 }
        Text {
            id: name
            objectName: "topicBadgeName"
            visible: !root.compact
            anchors.verticalCenter: parent.verticalCenter
            // Shrinks (with an ellipsis) when the badge is given less than it asks for.
            width: Math.max(0, Math.min(implicitWidth, root.width - root.implicitWidth + implicitWidth))
            text: root.topic && root.topic.name ? root.topic.name : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14 * ComponentTheme.textScale
            font.weight: Font.DemiBold
            color: root.ink
        }
        Item { visible: !root.compact; width: root.nameGap; height: 1 }
        Text {
            id: chevron
            visible: root.showChevron
            anchors.verticalCenter: parent.verticalCenter
            text: "\uE06D"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: root.dark ? Qt.rgba(1, 1, 1, 0.7) : root.ink
        }
    }
}
