import QtQuick
import QtQuick.Templates as T

// Tooltip: dark 0xF2303030 box with corner radius 6 in both themes, white 11-px medium text,
// placed 14 px above its target and shown once the pointer has rested 250 ms. It closes once its
// target moves on screen or hides: a layout places its items after the frame's hover check, so a
// target it moves from under a resting pointer stays hovered, and its tooltip over the neighbours.
T.ToolTip {
    id: control
    readonly property int restDelay: 250
    // Where the target stood in the window when the tooltip showed.
    property point shownAt
    function targetAt() { return parent ? parent.mapToItem(null, 0, 0) : Qt.point(0, 0) }
    function closeWhenTargetLeft() {
        if (!visible) return
        const at = targetAt()
        if (!parent || !parent.visible || Math.abs(at.x - shownAt.x) > 0.5 || Math.abs(at.y - shownAt.y) > 0.5)
            close()
    }
    onAboutToShow: shownAt = targetAt()
    // The one shared tooltip of attached ones passes from control to control without closing.
    onParentChanged: shownAt = targetAt()
    // Every frame while shown: a move or a hide of the target, or of anything around it, draws one.
    Connections {
        target: control.visible ? label.Window.window : null
        function onAfterAnimating() { control.closeWhenTargetLeft() }
    }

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
        id: label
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
