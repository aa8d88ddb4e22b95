import QtQuick
import QtQuick.Controls
import Rozi

// The small destructive button of a model card: trash icon and a red label.
AbstractButton {
    id: root
    objectName: "modelRemoveAction"
    property string label
    property string semanticLabel
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    implicitWidth: Math.max(44, row.implicitWidth + 12)
    implicitHeight: 44
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: semanticLabel.length > 0 ? semanticLabel : label
    ToolTip.visible: hovered && label.length > 0
    ToolTip.delay: 400
    ToolTip.text: semanticLabel.length > 0 ? semanticLabel : label
    background: Rectangle {
        radius: 6
        color: (root.hovered || root.visualFocus) ? (ComponentTheme.dark ? "#4A2020" : "#FEE2E2") : "transparent"
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Text {
                text: "\uE18E"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 14
                color: "#EF4444"
            }
            Text {
                text: root.label
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#EF4444"
            }
        }
    }
}
