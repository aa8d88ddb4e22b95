import QtQuick
import QtQuick.Controls
import Rozi

// Switches between the light and the dark theme in one press, by the theme actually shown; the
// theme service applies and stores the choice.
AbstractButton {
    id: root
    objectName: "themeToggleButton"
    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: AppFrame.dark ? L10n.t.switchToLightTheme : L10n.t.switchToDarkTheme
    Accessible.name: ToolTip.text
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    contentItem: Text {
        text: AppFrame.dark ? "\uE178" : "\uE11E"
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: ComponentTheme.textSecondary
    }
    background: Item {}
    onClicked: AppFrame.toggleTheme()
}
