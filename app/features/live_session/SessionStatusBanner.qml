import QtQuick
import Rozi

// A session banner: an icon and a message on a tinted card. At the rail's width (under 120) the icon
// stands above the message, centred, in a smaller size, so the message is read whole rather than cut
// after its first word.
Rectangle {
    id: root
    property string icon
    property string message
    property color ink
    property color iconInk: ink
    readonly property bool compact: width < 120
    readonly property alias label: text
    implicitHeight: compact ? glyph.implicitHeight + 4 + text.implicitHeight + 12 : Math.max(glyph.implicitHeight, text.implicitHeight) + 16
    radius: 8
    border.width: 1

    Text {
        id: glyph
        x: root.compact ? Math.round((root.width - width) / 2) : 8
        y: root.compact ? 6 : Math.round((root.height - height) / 2)
        text: root.icon
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: root.compact ? 16 : 18
        color: root.iconInk
    }
    Text {
        id: text
        x: root.compact ? 4 : glyph.x + glyph.width + 8
        y: root.compact ? glyph.y + glyph.height + 4 : Math.round((root.height - height) / 2)
        width: root.compact ? root.width - 8 : root.width - x - 8
        text: root.message
        textFormat: Text.PlainText
        // A word longer than the line breaks inside it rather than running out of the card.
        wrapMode: Text.Wrap
        horizontalAlignment: root.compact ? Text.AlignHCenter : Text.AlignLeft
        font.pixelSize: root.compact ? 10 : 12
        color: root.ink
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: message
}
