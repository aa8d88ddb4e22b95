import QtQuick
import QtQuick.Controls
import Rozi

// The toast overlay: cards at the bottom right, or bottom centre on a narrow window.
Item {
    id: host
    objectName: "toastHost"
    onWidthChanged: AppFrame.toasts.windowWidth = width
    Component.onCompleted: AppFrame.toasts.windowWidth = width

    Column {
        id: stack
        spacing: 8
        width: Math.min(376, host.width - 24)
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.right: host.width >= 768 ? parent.right : undefined
        anchors.rightMargin: 16
        anchors.horizontalCenter: host.width >= 768 ? undefined : parent.horizontalCenter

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
                            color: titleColor
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            wrapMode: Text.WordWrap
                        }
                        Text {
                            width: parent.width
                            visible: description.length > 0
                            text: description
                            color: descriptionColor
                            font.pixelSize: 14
                            lineHeight: 1.4
                            wrapMode: Text.WordWrap
                        }
                        Button {
                            id: actionButton
                            objectName: "toast-action"
                            visible: hasAction
                            text: actionLabel
                            onClicked: AppFrame.toasts.actionPressed(toastId)
                        }
                    }
                    // Keyboard: an interactive toast's buttons are reached with Tab, one after the
                    // other; the card itself and a plain toast's close control never take focus.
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
                        focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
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
