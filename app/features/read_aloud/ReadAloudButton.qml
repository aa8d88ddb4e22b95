import QtQuick
import QtQuick.Controls
import Rozi

// Starts and stops reading `text` aloud under `itemId`: a speaker while idle, a small spinner while
// the item is prepared, a stop square while it is read. A stand-alone button checks availability
// itself, shows only while read-aloud controls are shown, and stops its item when it goes away; an
// embedded one leaves those to the view that holds it.
Item {
    id: root
    property string text
    // When set, asked for the text at the press instead of `text` (for long texts kept out of bindings).
    property var textProvider: null
    property string itemId
    property string label: L10n.t.readAnswerAloud
    property string failureTitle: L10n.t.answerSpeechFailed
    // A square toolbar button with a tooltip; else the bare icon.
    property bool toolbarStyle: true
    property bool standalone: true
    readonly property bool shown: !standalone || (ReadAloud.supported && ReadAloud.showReadAloudControl)
    readonly property bool active: itemId.length > 0 && ReadAloud.activeItemId === itemId
    readonly property bool busy: active && ReadAloud.isPreparing
    readonly property string currentLabel: active ? L10n.t.stopReadingAloud : label

    visible: shown
    implicitWidth: shown ? (toolbarStyle ? 26 : 20) : 0
    implicitHeight: shown ? (toolbarStyle ? 26 : 20) : 0
    width: implicitWidth
    height: implicitHeight

    Component.onCompleted: if (standalone && ReadAloud.supported) ReadAloud.checkAvailability(root)
    Component.onDestruction: if (standalone) ReadAloud.stopIfActiveLater(itemId)

    AbstractButton {
        id: button
        objectName: root.objectName.length > 0 ? root.objectName + "-button" : "readAloudButton"
        anchors.fill: parent
        visible: root.shown
        padding: 0
        hoverEnabled: true
        // Tab reaches it in a message too; a click there leaves the focus where it was.
        focusPolicy: root.toolbarStyle ? Qt.StrongFocus : Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: root.currentLabel
        ToolTip.visible: root.toolbarStyle && hovered && root.currentLabel.length > 0
        ToolTip.delay: 400
        ToolTip.text: root.currentLabel
        HoverHandler { cursorShape: root.toolbarStyle ? RoziStyle.clickCursor(button.enabled) : Qt.PointingHandCursor }
        background: Rectangle {
            radius: 6
            color: root.toolbarStyle && (button.hovered || button.visualFocus)
                   ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
        }
        contentItem: Item {
            BusyIndicator {
                objectName: "readAloudSpinner"
                anchors.centerIn: parent
                width: 16
                height: 16
                padding: 0
                visible: root.busy
                running: root.busy
            }
            Text {
                objectName: "readAloudGlyph"
                anchors.centerIn: parent
                visible: !root.busy
                text: root.active ? "\uE083" : "\uE55A"  // circle-stop while reading, else the speaker
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: root.toolbarStyle ? 15 : 14
                color: ComponentTheme.onSurfaceVariant
            }
        }
        onClicked: ReadAloud.toggle(root, root.textProvider ? root.textProvider() : root.text, root.itemId, root.failureTitle)
    }
}
