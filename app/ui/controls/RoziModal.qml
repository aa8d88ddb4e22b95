import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The frame of modal dialogs: a headline with a close button above a body and its footer. Draws no
// surface. When the dialog's height runs out (its limit is the containing ResponsiveDialog's), the
// body scrolls between the headline and the footer, so the footer's buttons always stay in view.
Item {
    id: root
    objectName: "roziModal"
    property string headline
    // 0 small (400), 1 medium (560), 2 large (760)
    property int size: RoziModalSize.small
    property bool closeEnabled: true
    // False for a frame without a close button (a bottom sheet closed by its handle or Cancel).
    property bool closeShown: true
    // Space between the body and the dialog's sides and bottom; 0 for a body that keeps its own.
    property real bodyPadding: 0
    // Set to handle the close button; otherwise `dismissed` asks the containing dialog to close.
    property var onClose
    default property alias content: body.data
    // The dialog's buttons, kept in view below the scrolling body.
    property alias footer: footerArea.data
    // Set to save from the keyboard: Enter in a single-line field, or Ctrl+Enter anywhere in the
    // dialog, runs it.
    property var submitAction
    // The most height the frame takes: its dialog's limit, unbounded outside one.
    property real maximumHeight: parent && parent.heightLimit !== undefined ? parent.heightLimit : Infinity
    signal dismissed()

    readonly property real maxWidth: size === RoziModalSize.large ? 760 : (size === RoziModalSize.medium ? 560 : 400)

    implicitWidth: Math.min(maxWidth, Math.max(column.implicitWidth, 1))
    implicitHeight: column.implicitHeight
    width: parent ? Math.min(parent.width, maxWidth) : implicitWidth

    function submit() {
        if (typeof root.submitAction === "function") root.submitAction()
    }

    // A single-line field lets Enter pass on (a multi-line one and the buttons keep it).
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
        if (typeof root.submitAction !== "function") return
        const focused = root.Window.activeFocusItem
        if (!focused || focused.echoMode === undefined) return
        event.accepted = true
        root.submit()
    }
    // The keyboard moving into the scrolling body scrolls it to show the focused control.
    Connections {
        target: root.Window.window
        enabled: root.visible && scroller.scrolls
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const focused = root.Window.activeFocusItem
            for (let p = focused ? focused.parent : null; p; p = p.parent) {
                if (p === body) { RoziStyle.revealInView(focused); return }
            }
        }
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.visible && typeof root.submitAction === "function"
        onActivated: root.submit()
    }

    function requestClose() {
        if (!root.closeEnabled) return
        if (typeof root.onClose === "function") root.onClose()
        else root.dismissed()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
        RowLayout {
            id: headerRow
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 14
            Layout.rightMargin: 10
            Layout.bottomMargin: 10
            Text {
                Layout.fillWidth: true
                text: root.headline
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: 600
                color: ComponentTheme.text
                wrapMode: Text.Wrap
            }
            AbstractButton {
                id: closeButton
                HoverHandler { cursorShape: RoziStyle.clickCursor(closeButton.enabled) }
                objectName: "roziModalClose"
                implicitWidth: 44
                implicitHeight: 44
                visible: root.closeShown
                enabled: root.closeEnabled
                opacity: enabled ? 1 : 0.38
                Accessible.name: L10n.t.close
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.close
                contentItem: Text {
                    text: "\uE1B2"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.requestClose()
            }
        }
        Flickable {
            id: scroller
            objectName: "roziModalBody"
            readonly property real room: root.maximumHeight - headerRow.implicitHeight - headerRow.Layout.topMargin
                                         - headerRow.Layout.bottomMargin
                                         - (footerArea.visible ? footerArea.implicitHeight + footerArea.Layout.topMargin
                                                                 + footerArea.Layout.bottomMargin
                                                               : root.bodyPadding)
            readonly property bool scrolls: contentHeight > height + 0.5
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: root.bodyPadding
            Layout.rightMargin: root.bodyPadding
            Layout.bottomMargin: footerArea.visible ? 0 : root.bodyPadding
            implicitWidth: body.implicitWidth
            implicitHeight: Math.max(0, Math.min(body.implicitHeight, room))
            contentWidth: width
            contentHeight: body.implicitHeight
            interactive: scrolls
            clip: scrolls
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            Item {
                id: body
                width: scroller.width
                implicitHeight: childrenRect.height
                implicitWidth: childrenRect.width
            }
        }
        ColumnLayout {
            id: footerArea
            objectName: "roziModalFooter"
            visible: children.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 16
            spacing: 8
        }
    }
}
