import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// How the chat column shares the width with the content on desktop layouts: a small button that
// opens a menu of the three modes, each with a diagram of its proportions. `modeChosen` is called
// only when the user picks an entry.
AbstractButton {
    id: root
    objectName: "layoutModePickerButton"
    // "balanced", "chatFocus" or "chatOnly"
    property string mode: "balanced"
    signal modeChosen(string mode)
    readonly property var modes: [
        { mode: "balanced", label: L10n.t.layoutBalanced, content: 3, chat: 2 },
        { mode: "chatFocus", label: L10n.t.layoutChatFocus, content: 2, chat: 3 },
        { mode: "chatOnly", label: L10n.t.layoutFullWidth, content: 0, chat: 1 }
    ]
    implicitWidth: 26
    implicitHeight: 26
    hoverEnabled: true
    ToolTip.visible: hovered && !menu.visible
    ToolTip.text: L10n.t.layoutPickerTooltip
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: L10n.t.layoutPickerTooltip
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    background: Rectangle {
        radius: 6
        color: root.hovered ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)) : "transparent"
    }
    contentItem: Item {
        // A two-column layout glyph.
        Rectangle {
            anchors.centerIn: parent
            width: 15
            height: 12
            radius: 2
            color: "transparent"
            border.width: 1.5
            border.color: ComponentTheme.onSurfaceVariant
            Rectangle { x: 8; y: 1; width: 1.5; height: 10; color: ComponentTheme.onSurfaceVariant }
        }
    }
    onClicked: menu.open()

    Popup {
        id: menu
        objectName: "layoutModeMenu"
        y: root.height + 4
        x: 0
        padding: 4
        background: Rectangle {
            radius: 8
            color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
            border.width: 1
            border.color: ComponentTheme.dark ? "#444444" : "#DDDDDD"
        }
        contentItem: Column {
            Repeater {
                model: root.modes
                AbstractButton {
                    id: entry
                    required property var modelData
                    readonly property bool current: modelData.mode === root.mode
                    objectName: "layoutModeEntry-" + modelData.mode
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checked: current
                    width: 200
                    height: 36
                    hoverEnabled: true
                    onClicked: {
                        menu.close()
                        root.modeChosen(modelData.mode)
                    }
                    background: Rectangle {
                        radius: 6
                        color: entry.current || entry.hovered ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05))
                                                              : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        Row {
                            spacing: 2
                            Layout.preferredWidth: 26
                            Layout.preferredHeight: 16
                            Rectangle {
                                visible: entry.modelData.content > 0
                                width: entry.modelData.content > 0 ? (24 * entry.modelData.content / (entry.modelData.content + entry.modelData.chat)) : 0
                                height: 16
                                radius: 2
                                color: ComponentTheme.onSurfaceVariant
                                opacity: 0.35
                            }
                            Rectangle {
                                width: entry.modelData.content > 0 ? (24 * entry.modelData.chat / (entry.modelData.content + entry.modelData.chat)) : 26
                                height: 16
                                radius: 2
                                color: ComponentTheme.accent
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: entry.current ? 500 : 400
                            color: ComponentTheme.text
                        }
                        Text {
                            objectName: "layoutModeCheck"
                            visible: entry.current
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.accent
                        }
                    }
                }
            }
        }
    }
}
