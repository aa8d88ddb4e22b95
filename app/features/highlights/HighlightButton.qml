import QtQuick
import Rozi

// The highlight button beside the chat input: a 40 × 40 ring with the highlights glyph. The screen
// that places it enables it with the live session's active flag and hands it the registered
// HighlightController; a press keeps the moment just discussed. While presses wait for their
// analysis a small badge counts them.
Item {
    id: root
    objectName: "highlightButton"
    property bool isEnabled: false
    property var controller: null
    readonly property int pending: controller ? controller.pendingCaptureCount : 0
    readonly property color tone: isEnabled ? ComponentTheme.text : "#9E9E9E"
    implicitWidth: 40
    implicitHeight: 40

    Accessible.role: Accessible.Button
    Accessible.name: L10n.t.highlights
    Accessible.focusable: isEnabled
    Accessible.onPressAction: capture()
    // Tab reaches it and Space or Enter marks a highlight as a tap does.
    activeFocusOnTab: isEnabled
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) capture() }
    Keys.onReturnPressed: capture()
    Keys.onEnterPressed: capture()
    function capture() { if (isEnabled && controller) controller.captureHighlight() }
    FocusFrame { visible: root.activeFocus; radius: width / 2 + 2 }

    Rectangle {
        id: ring
        objectName: "highlightButtonRing"
        anchors.fill: parent
        radius: width / 2
        color: !root.isEnabled ? "transparent"
             : tap.pressed ? Qt.rgba(root.tone.r, root.tone.g, root.tone.b, 0.12)
             : hover.hovered ? Qt.rgba(root.tone.r, root.tone.g, root.tone.b, 0.06) : "transparent"
        border.width: 1.5
        border.color: Qt.rgba(root.tone.r, root.tone.g, root.tone.b, root.isEnabled ? 0.7 : 1)
    }
    Text {
        objectName: "highlightButtonGlyph"
        anchors.centerIn: parent
        text: "\uE412"
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 20
        color: root.tone
    }
    Rectangle {
        objectName: "highlightButtonPending"
        visible: root.pending > 0
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -4
        anchors.topMargin: -4
        width: Math.max(16, pendingLabel.implicitWidth + 8)
        height: 16
        radius: 8
        color: ComponentTheme.accentFill
        Text {
            id: pendingLabel
            anchors.centerIn: parent
            text: String(root.pending)
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.bold: true
            color: "white"
        }
    }
    HoverHandler { id: hover; enabled: root.isEnabled; cursorShape: Qt.PointingHandCursor }
    TapHandler {
        id: tap
        enabled: root.isEnabled
        onTapped: root.capture()
    }
}
