import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The frame of modal dialogs: a headline with a close button above a body. Draws no surface.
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
    signal dismissed()

    readonly property real maxWidth: size === RoziModalSize.large ? 760 : (size === RoziModalSize.medium ? 560 : 400)

    implicitWidth: Math.min(maxWidth, Math.max(column.implicitWidth, 1))
    implicitHeight: column.implicitHeight
    width: parent ? Math.min(parent.width, maxWidth) : implicitWidth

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
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: root.bodyPadding
            Layout.rightMargin: root.bodyPadding
            Layout.bottomMargin: root.bodyPadding
            implicitHeight: childrenRect.height
            implicitWidth: childrenRect.width
        }
    }
}
