import QtQuick
import QtQuick.Layouts
import Rozi

// A list row with a title, an optional subtitle and a switch at its end; a tap anywhere toggles.
Item {
    id: root
    property bool value: false
    property bool interactive: true
    property string title
    property string subtitle
    property bool dense: false
    default property alias leading: leadingSlot.data
    signal toggled(bool value)
    // From the texts as they wrap at the row's width (a layout's implicit height counts one line),
    // so that a long subtitle is never cut off.
    implicitHeight: Math.max(titleText.contentHeight + (subtitleText.visible ? 2 + subtitleText.contentHeight : 0) + (dense ? 8 : 16),
                             row.implicitHeight + (dense ? 8 : 16), dense ? 48 : 56)
    implicitWidth: row.implicitWidth + 32
    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.name: title
    Accessible.onPressAction: if (interactive) toggled(!value)
    Accessible.onToggleAction: if (interactive) toggled(!value)
    // Reached with Tab and toggled with Space or Enter, as a switch is.
    activeFocusOnTab: interactive
    Keys.onSpacePressed: if (interactive) toggled(!value)
    Keys.onReturnPressed: if (interactive) toggled(!value)
    Rectangle {
        objectName: "switchTileFocusRing"
        anchors.fill: parent
        visible: root.activeFocus
        color: "transparent"
        radius: 8
        border.width: 2
        border.color: ComponentTheme.accent
    }

    RowLayout {
        id: row
        // Not stretched to the tile's height: its implicit height follows the wrapped texts.
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item {
            id: leadingSlot
            visible: children.length > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                id: titleText
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                color: ComponentTheme.text
                font.pixelSize: root.dense ? 14 : 16
                wrapMode: Text.Wrap
            }
            Text {
                id: subtitleText
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                text: root.subtitle
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
        RoziSwitch {
            value: root.value
            interactive: root.interactive
            focusable: false
            Accessible.ignored: true
            onToggled: (v) => root.toggled(v)
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.interactive
        z: -1
        cursorShape: RoziStyle.clickCursor(root.interactive)
        onClicked: root.toggled(!root.value)
    }
}
