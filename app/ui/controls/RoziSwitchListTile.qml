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
    implicitHeight: Math.max(row.implicitHeight + (dense ? 8 : 16), dense ? 48 : 56)
    implicitWidth: row.implicitWidth + 32
    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.name: title

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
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
                Layout.fillWidth: true
                text: root.title
                color: ComponentTheme.text
                font.pixelSize: root.dense ? 14 : 16
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                text: root.subtitle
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
