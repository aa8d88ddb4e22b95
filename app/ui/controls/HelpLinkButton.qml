import QtQuick
import Rozi

// The 26-pixel help button; its action opens a help article.
MiniIconButton {
    property string helpTooltip
    iconText: "\uE082"
    tooltip: helpTooltip
}
