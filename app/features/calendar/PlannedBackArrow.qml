import QtQuick
import QtQuick.Controls
import Rozi

// The back control of the plan pages: a 44 × 44 target holding a round 32 × 32 badge with the
// back arrow.
AbstractButton {
    id: root
    implicitWidth: 44
    implicitHeight: 44
    Accessible.role: Accessible.Button
    Accessible.name: L10n.t.back
    ToolTip.visible: hovered
    ToolTip.text: L10n.t.back
    contentItem: Item {
        Rectangle {
            anchors.centerIn: parent
            width: 32
            height: 32
            radius: 16
            color: root.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.width: 1
            border.color: ComponentTheme.secondaryBorder
            Text {
                anchors.centerIn: parent
                text: "\uE048"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.secondaryForeground
            }
        }
    }
    background: Item {}
}
