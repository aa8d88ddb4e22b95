import QtQuick
import QtQuick.Controls
import Rozi

// An integer between a minus and a plus button; steps of 1 within min…max (both inclusive).
Rectangle {
    id: root
    property int value: 0
    property int min: 0
    property int max: 10
    property bool interactive: true
    property string valueText
    property string semanticLabel
    property string decreaseTooltip
    property string increaseTooltip
    property string decreaseKey: "stepper-decrease"
    property string increaseKey: "stepper-increase"
    property string valueKey: "stepper-value"
    property color iconColor: ComponentTheme.text
    property color textColor: ComponentTheme.text
    signal changed(int value)
    color: ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.cardBorder
    radius: 8
    implicitWidth: row.implicitWidth
    implicitHeight: 44

    Row {
        id: row
        AbstractButton {
            objectName: root.decreaseKey
            width: 44
            height: 44
            enabled: root.interactive && root.value > root.min
            opacity: enabled ? 1 : 0.38
            HoverHandler { cursorShape: RoziStyle.clickCursor(parent.enabled) }
            ToolTip.visible: hovered && root.decreaseTooltip.length > 0
            ToolTip.text: root.decreaseTooltip
            contentItem: Text {
                text: "\uE11C"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: root.iconColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.changed(root.value - 1)
        }
        Text {
            objectName: root.valueKey
            width: Math.max(34, implicitWidth)
            height: 44
            text: root.valueText.length > 0 ? root.valueText : String(root.value)
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: root.textColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.name: root.semanticLabel
            Accessible.description: text
        }
        AbstractButton {
            objectName: root.increaseKey
            width: 44
            height: 44
            enabled: root.interactive && root.value < root.max
            opacity: enabled ? 1 : 0.38
            HoverHandler { cursorShape: RoziStyle.clickCursor(parent.enabled) }
            ToolTip.visible: hovered && root.increaseTooltip.length > 0
            ToolTip.text: root.increaseTooltip
            contentItem: Text {
                text: "\uE13D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: root.iconColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.changed(root.value + 1)
        }
    }
}
