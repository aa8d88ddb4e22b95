import QtQuick
import QtQuick.Templates as T

// Tooltip: dark 0xF2303030 box with corner radius 6 in both themes, white 11-px medium text,
// placed 14 px above its target and shown once the pointer has rested 250 ms.
T.ToolTip {
    id: control
    readonly property int restDelay: 250

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 14

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    margins: 4
    horizontalPadding: 8
    verticalPadding: 4
    delay: restDelay
    // Attached tooltips (ToolTip.visible / ToolTip.text) pass their own delay, 0 unless the caller
    // set one; 0 means "not set" here, so the rest delay still holds.
    onDelayChanged: if (delay <= 0) delay = restDelay

    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        objectName: "toolTipText"
        text: control.text
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        wrapMode: Text.Wrap
        color: "white"
    }

    background: Rectangle {
        objectName: "toolTipBackground"
        color: "#F2303030"
        radius: 6
    }
}
