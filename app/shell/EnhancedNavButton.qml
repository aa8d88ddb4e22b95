import QtQuick
import QtQuick.Controls
import Rozi

// A navigation button of the rail: icon over a one-line label, tinted when selected, green or amber
// while the live session it stands for runs or is paused.
AbstractButton {
    id: root
    property string iconText
    property string label
    property bool isSelected: false
    property bool isActive: false
    property bool isPaused: false
    readonly property bool dark: AppFrame.dark
    readonly property color foreground: isSelected ? (dark ? "white" : "#2B2724") : AppFrame.palette.roziIconColor
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: Math.max(64, column.implicitWidth + 16) + 16
    implicitHeight: column.implicitHeight + 24
    // The content's column 12 below the top (its box of 8 and 4 more), its tint 4 from top and foot
    // and 8 from the sides: the control places both, with no bindings of their own.
    padding: 8
    topPadding: 12
    bottomPadding: 12
    topInset: 4
    bottomInset: 4
    leftInset: 8
    rightInset: 8
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checked: isSelected
    // The label as a tooltip after 500 ms of hover; its attached object is made at the first hover,
    // not with the button.
    onHoveredChanged: {
        if (hovered && label.length > 0) {
            ToolTip.delay = 500
            ToolTip.text = Qt.binding(() => root.label)
            ToolTip.visible = true
        } else if (!hovered) {
            ToolTip.visible = false
        }
    }
    background: Rectangle {
        radius: 8
        color: root.isSelected && root.isActive ? (root.dark ? "#1E3225" : "#EFF8F0")
             : root.isSelected && root.isPaused ? (root.dark ? "#3D3520" : "#FFF8E1")
             : root.isSelected ? (root.dark ? "#14FFFFFF" : "#0D000000")
             : root.hovered ? Qt.rgba(AppFrame.palette.roziCardBorderColor.r, AppFrame.palette.roziCardBorderColor.g, AppFrame.palette.roziCardBorderColor.b, 0.3)
             : "transparent"
        border.width: root.isSelected && root.isActive ? 1 : (root.isSelected && root.isPaused ? 0.5 : 0)
        border.color: root.isActive ? "#660F8923" : "#66F59E0B"
    }
    contentItem: Column {
        id: column
        spacing: 4
        // The icon's box is its size, 20, and the label's line 1.2 times its size, 12: the
        // fonts' own line heights (24 and 14.4) would make the rail's five buttons 32 pixels
        // taller than it allows for, and a window 600 high cut the last one short.
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 20
            verticalAlignment: Text.AlignVCenter
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            color: root.isActive && !root.isSelected ? "#16B14E" : (root.isPaused && !root.isSelected ? "#F59E0B" : root.foreground)
        }
        // The button's width, known when the label is made: it is laid out once, not again when
        // the control sizes its content.
        Text {
            width: root.availableWidth
            horizontalAlignment: Text.AlignHCenter
            text: root.label
            textFormat: Text.PlainText
            color: root.foreground
            font.pixelSize: 10
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            elide: Text.ElideRight
            maximumLineCount: 1
            lineHeightMode: Text.FixedHeight
            lineHeight: 12
        }
    }
}
