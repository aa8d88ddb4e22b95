import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Rozi

// The recap's topic suggestion for an unfiled session, in a dashed outline. Full form: "Add to
// <topic>?" with accept and dismiss buttons, beside the session's topic chip. Compact form (in the
// topic chip's place): "<topic>?" in smaller type; the whole chip opens a menu of "Add to <topic>",
// "Dismiss suggestion" and, with `canChooseAnother`, "Choose another topic…". It writes nothing:
// the host does on `accepted`, `dismissed` and `chooseAnother`.
Item {
    id: root
    objectName: "topic-suggestion-chip"
    property string topicName: ""
    property bool compact: false
    property bool canChooseAnother: false
    signal accepted()
    signal dismissed()
    signal chooseAnother()
    readonly property string fullText: L10n.m.get("topicSuggestionAddTo", [topicName])
    // The menu's accept entry: the full text without its closing question mark.
    readonly property string acceptText: fullText.endsWith("?") ? fullText.slice(0, fullText.length - 1) : fullText
    readonly property string shownText: compact ? L10n.m.get("topicSuggestionShort", [topicName]) : fullText
    readonly property int nameAt: topicName === "" ? -1 : shownText.indexOf(topicName)
    readonly property bool menuOpen: menuLoader.item ? menuLoader.item.visible : false
    implicitWidth: chip.implicitWidth
    implicitHeight: Math.max(44, chip.implicitHeight)

    Rectangle {
        id: chip
        objectName: "topicSuggestionBox"
        width: root.width
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: Math.min(360, root.compact ? row.implicitWidth + 20 : row.implicitWidth + 16)
        implicitHeight: root.compact ? label.implicitHeight + 8 : Math.max(44, row.implicitHeight + 8)
        height: root.compact ? implicitHeight : root.height
        radius: 8
        color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, root.compact ? 0.06 : 0.10)

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: ComponentTheme.primary
                strokeWidth: 1
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 3]
                startX: 8; startY: 0.5
                PathLine { x: chip.width - 8; y: 0.5 }
                PathArc { x: chip.width - 0.5; y: 8; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: chip.width - 0.5; y: chip.height - 8 }
                PathArc { x: chip.width - 8; y: chip.height - 0.5; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: 8; y: chip.height - 0.5 }
                PathArc { x: 0.5; y: chip.height - 8; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: 0.5; y: 8 }
                PathArc { x: 8; y: 0.5; radiusX: 7.5; radiusY: 7.5 }
            }
        }

        RowLayout {
            id: row
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: root.compact ? 10 : 10; rightMargin: root.compact ? 10 : 4 }
            spacing: 2
            Text {
                id: label
                objectName: "topicSuggestionText"
                Layout.fillWidth: true
                // The compact text keeps its whole width up to the chip's limit.
                Layout.preferredWidth: root.compact ? Math.min(340, Math.ceil(implicitWidth) + 1) : -1
                Layout.maximumWidth: root.compact ? 340 : 260
                // The topic's name in italics, where the translated text holds it.
                textFormat: root.nameAt >= 0 ? Text.StyledText : Text.PlainText
                text: root.nameAt >= 0
                      ? root.escaped(root.shownText.slice(0, root.nameAt)) + "<i>" + root.escaped(root.topicName) + "</i>"
                        + root.escaped(root.shownText.slice(root.nameAt + root.topicName.length))
                      : root.shownText
                maximumLineCount: root.compact ? 1 : 2
                wrapMode: root.compact ? Text.NoWrap : Text.Wrap
                elide: Text.ElideRight
                font.pixelSize: root.compact ? 12 : 13
                color: ComponentTheme.text
            }
            MiniIconButton {
                objectName: "topic-suggestion-accept"
                visible: !root.compact
                iconText: "\uE06C"
                tooltip: L10n.t.topicSuggestionAccept
                Accessible.name: L10n.t.topicSuggestionAccept
                onClicked: root.accepted()
            }
            MiniIconButton {
                objectName: "topic-suggestion-dismiss"
                visible: !root.compact
                iconText: "\uE1B2"
                tooltip: L10n.t.topicSuggestionDismiss
                Accessible.name: L10n.t.topicSuggestionDismiss
                onClicked: root.dismissed()
            }
        }
    }

    // The compact chip's button, which takes the keyboard back when the list it opened closes.
    readonly property Item focusTarget: compactButton
    // The compact chip is one button over its whole box, so it is hit as easily as one.
    AbstractButton {
        id: compactButton
        objectName: "topicSuggestionCompactButton"
        visible: root.compact
        enabled: root.compact
        anchors.fill: parent
        hoverEnabled: true
        background: null
        Accessible.name: root.fullText
        ToolTip.visible: hovered && !root.menuOpen
        ToolTip.text: root.fullText
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        onClicked: root.openMenu()
    }

    function openMenu() {
        if (!root.compact) return
        menuLoader.active = true
        menuLoader.item.popup(chip, 0, chip.height + 4)
    }

    // Made on the first press: a list shows many chips and few menus.
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "topicSuggestionMenu"
            MenuItem {
                objectName: "topicSuggestionMenuAccept"
                text: root.acceptText
                onTriggered: root.accepted()
            }
            MenuItem {
                objectName: "topicSuggestionMenuDismiss"
                text: L10n.t.topicSuggestionDismiss
                onTriggered: root.dismissed()
            }
            MenuItem {
                objectName: "topicSuggestionMenuChooseAnother"
                visible: root.canChooseAnother
                height: visible ? implicitHeight : 0
                text: L10n.t.topicSuggestionChooseAnother
                onTriggered: root.chooseAnother()
            }
        }
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}
