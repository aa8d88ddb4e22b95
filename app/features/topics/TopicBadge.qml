import QtQuick
import QtQuick.Layouts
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
    readonly property color tint: topic && topic.hasColor ? topic.color : ComponentTheme.onSurface
    readonly property color ink: dark ? "#ffffff" : "#2a2522"
    implicitHeight: 22
    implicitWidth: content.implicitWidth + content.anchors.leftMargin + content.anchors.rightMargin
    radius: 6
    color: Qt.rgba(tint.r, tint.g, tint.b, dark ? 0.35 : 0.25)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, dark ? 0.5 : 0.4)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: root.compact ? 6 : 8
        anchors.rightMargin: root.showChevron ? 6 : (root.compact ? 6 : 8)
        spacing: 0
        Text {
            objectName: "topicBadgeIcon"
            text: root.topic && root.topic.iconText ? root.topic.iconText : ""
            font.family: root.topic && root.topic.iconIsEmoji ? ComponentTheme.fontFamily : ComponentTheme.iconFontFamily
            font.pixelSize: 12
            color: root.tint
            Layout.rightMargin: root.compact ? (root.showChevron ? 2 : 0) : 4
        }
        Text {
            objectName: "topicBadgeName"
            visible: !root.compact
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            text: root.topic && root.topic.name ? root.topic.name : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14 * ComponentTheme.textScale
            font.weight: Font.DemiBold
            color: root.ink
            Layout.rightMargin: root.showChevron ? 4 : 0
        }
        Text {
            visible: root.showChevron
            text: "\uE06D"
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: root.dark ? Qt.rgba(1, 1, 1, 0.7) : root.ink
        }
    }
}
