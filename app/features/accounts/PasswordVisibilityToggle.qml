import QtQuick
import QtQuick.Controls
import Rozi

// The show/hide button of a password field: an eye while the text is hidden, a struck-through eye
// while it shows; the field that owns it flips its own hidden state on `toggled`.
AbstractButton {
    id: toggle
    property bool obscured: true
    signal toggled()

    HoverHandler { cursorShape: RoziStyle.clickCursor(toggle.enabled) }
    checkable: false
    checked: !toggle.obscured
    implicitWidth: 32
    implicitHeight: 32
    Accessible.name: L10n.t.showPassword
    ToolTip.visible: hovered
    ToolTip.text: L10n.t.showPassword
    contentItem: Text {
        text: toggle.obscured ? "\uE0BA" : "\uE0BB"
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.weight: Font.Light
        font.pixelSize: 16
        color: ComponentTheme.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    onClicked: toggle.toggled()
}
