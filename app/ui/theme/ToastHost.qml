import QtQuick
import QtQuick.Controls
import Rozi

// The toast overlay: cards at the bottom right, or bottom centre on a narrow window. The cards are
// a popup of their own above every popup and dialog, so that a toast shown while the settings or a
// dialog is open is seen and takes its clicks; it covers only the cards and never takes the focus.
Item {
    id: host
    objectName: "toastHost"
    onWidthChanged: AppFrame.toasts.windowWidth = width
    Component.onCompleted: AppFrame.toasts.windowWidth = width

    // Where the host lies in the popup layer (the whole window).
    readonly property point origin: layer.parent && layer.parent !== host ? host.mapToItem(layer.parent, 0, 0) : Qt.point(0, 0)

    Popup {
        id: layer
        objectName: "toastLayer"
        parent: host.Overlay.overlay ? host.Overlay.overlay : host
        visible: true
        modal: false
        dim: false
        focus: false
        closePolicy: Popup.NoAutoClose
        // Above every popup of the window (popups stack at their own small z values).
        z: 1000000
        padding: 0
        background: null
        width: stack.width
        height: stack.height
        x: host.origin.x + (host.width >= 768 ? host.width - width - 16 : (host.width - width) / 2)
        // Above an open bottom sheet under the cards (a narrow window's sheets span its width), so
        // that a toast does not cover the sheet's fields and buttons, when the cards fit between the
        // window's top and the sheet; over a sheet as tall as the window they stay at the bottom,
        // off the sheet's header.
        y: {
            const bottom = host.origin.y + host.height
            const free = BottomSheets.revision >= 0 ? BottomSheets.freeBottom(x, x + width, bottom) : bottom
            const raised = free - height - 16
            return free < bottom && raised >= host.origin.y + 16 ? raised : bottom - height - 16
        }
    Column {
        id: stack
        spacing: 8
        width: Math.min(376, host.width - 24)

        Repeater {
            model: AppFrame.toasts
            delegate: Rectangle {
                required property string toastId
                required property string title
                required property string description
                required property string icon
                required property string kind
                required property bool interactive
                required property QtObject focusScope
                required property string actionLabel
                required property bool hasAction
                required property bool leaving
                required property color backgroundColor
                required property color borderColor
                required property color accent
                required property color titleColor
                required property color descriptionColor
                required property color closeColor
                required property bool hasProgress
                required property var progressValue
                required property string progressLabel
                objectName: "toast-" + toastId
                width: Math.min(stack.width, 360)
                height: body.implicitHeight + 32
                radius: 12
                color: backgroundColor
                border.color: borderColor
                border.width: 1
                opacity: leaving ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 600 } }

                ToastFocusGroup {
                    scope: interactive ? focusScope : null
                    buttons: interactive ? [actionButton, closeButton] : []
                }

                Row {
                    id: body
                    x: 16
                    y: 16
                    spacing: 12
                    width: parent.width - 32
                    Rectangle {
                        width: 40
                        height: 40
                        radius: 20
                        color: Qt.rgba(accent.r, accent.g, accent.b, 0.15)
                        Rectangle {
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            radius: 16
                            color: accent
                            Text {
                                objectName: "toast-" + kind + "-icon"
                                anchors.centerIn: parent
                                text: icon
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 18
                                color: "white"
                            }
                        }
                    }
                    Column {
                        width: parent.width - 40 - 12 - 48 - 8
                        spacing: 4
                        Text {
                            width: parent.width
                            text: title
                            textFormat: Text.PlainText
                            color: titleColor
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            wrapMode: Text.WordWrap
                        }
                        Text {
                            width: parent.width
                            visible: description.length > 0
                            text: description
                            textFormat: Text.PlainText
                            color: descriptionColor
                            font.pixelSize: 14
                            lineHeight: 1.4
                            wrapMode: Text.WordWrap
                        }
                        // A progress toast's bar (indeterminate without a value) and its line.
                        ProgressBar {
                            objectName: "toast-progress"
                            width: parent.width
                            visible: hasProgress
                            indeterminate: progressValue === undefined || progressValue === null
                            value: indeterminate ? 0 : progressValue
                        }
                        Text {
                            objectName: "toast-progress-label"
                            width: parent.width
                            visible: hasProgress && progressLabel.length > 0
                            text: progressLabel
                            textFormat: Text.PlainText
                            color: descriptionColor
                            font.pixelSize: 13
                            wrapMode: Text.WordWrap
                        }
                        Button {
                            id: actionButton
                            objectName: "toast-action"
                            visible: hasAction
                            // A leaving toast's action is spent: its fading button takes no press.
                            enabled: !leaving
                            text: actionLabel
                            onClicked: AppFrame.toasts.actionPressed(toastId)
                        }
                    }
                    // Keyboard: an interactive toast's buttons are reached with Tab, one after the
                    // other; a plain toast's close control is reached with Tab too, but a click on it
                    // leaves the focus where it was; the card itself never takes focus.
                    // An interactive toast's close control is an icon button named and tooltipped
                    // "Close" in the app's language; a plain toast's is named "Dismiss
                    // notification" and shows no tooltip.
                    ToolButton {
                        id: closeButton
                        objectName: interactive ? "toast-dismiss" : "toast-close"
                        width: 48
                        height: 48
                        text: "\uE1B2"
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 20
                        focusPolicy: interactive ? Qt.StrongFocus : Qt.TabFocus
                        Accessible.name: interactive ? L10n.t.close : AppFrame.dismissLabel
                        ToolTip.text: interactive ? L10n.t.close : ""
                        // The tooltip follows the pointer whatever the platform's hover default.
                        hoverEnabled: true
                        ToolTip.visible: interactive && hovered
                        palette.buttonText: closeColor
                        onClicked: AppFrame.toasts.closePressed(toastId)
                    }
                }
            }
        }
    }
}
}
