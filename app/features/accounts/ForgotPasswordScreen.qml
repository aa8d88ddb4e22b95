import QtQuick
import QtQuick.Controls
import Rozi

// Sends a password-reset e-mail to the address typed here (its own field: it does not take over the
// sign-in screen's). Opened over the sign-in screen; goes back there once the e-mail went out.
Rectangle {
    id: screen
    objectName: "forgotPasswordScreen"
    color: AppFrame.palette.background

    property alias model: reset
    // The compact layout follows the window's height (the page lies below the title bar).
    readonly property real windowHeight: Window.window ? Window.window.height : height
    readonly property bool compact: windowHeight > 0 && windowHeight < 700

    ForgotPasswordModel {
        id: reset
        onSent: screen.leave()
    }

    Component.onCompleted: emailField.inputItem.forceActiveFocus()
    function leave() {
        if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
    }
    Keys.onEscapePressed: screen.leave()

    ToolButton {
        objectName: "forgotPasswordBack"
        z: 1
        x: 12
        y: 12
        text: "\uE049"
        flat: true
        contentItem: Text {
            text: parent.text
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.text
            rotation: 180
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Accessible.name: L10n.t.back
        ToolTip.visible: hovered
        ToolTip.text: L10n.t.back
        onClicked: screen.leave()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, card.height + 96)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            id: card
            objectName: "forgotPasswordCard"
            width: Math.min(500, screen.width - 48)
            height: form.implicitHeight + 2 * form.padding
            anchors.centerIn: parent
            radius: 12
            color: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(1, 1, 1, 0.7)
            border.width: 1
            border.color: ComponentTheme.cardBorder

            Column {
                id: form
                readonly property int padding: screen.compact ? 20 : 28
                x: padding
                y: padding
                width: parent.width - 2 * padding
                spacing: screen.compact ? 12 : 16

                Text {
                    objectName: "forgotPasswordTitle"
                    width: parent.width
                    text: L10n.t.forgotPassword
                    textFormat: Text.PlainText
                    font.pixelSize: screen.compact ? 20 : 24
                    font.weight: 600
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: L10n.t.sendPasswordResetText
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RoziTextField {
                    id: emailField
                    objectName: "forgotPasswordEmail"
                    width: parent.width
                    label: L10n.t.emailAddress
                    hintText: L10n.t.emailAddressHint
                    text: reset.email
                    errorText: reset.emailError
                    fieldEnabled: !reset.sending
                    inputItem.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: text => reset.email = text
                    Connections {
                        target: emailField.inputItem
                        function onAccepted() { reset.submit() }
                    }
                }
                AbstractButton {
                    id: send
                    objectName: "forgotPasswordSend"
                    width: parent.width
                    implicitHeight: 48
                    enabled: !reset.sending
                    text: L10n.t.sendPasswordResetEmail
                    Accessible.name: L10n.t.sendPasswordResetEmail
                    HoverHandler { cursorShape: RoziStyle.clickCursor(send.enabled) }
                    background: Rectangle {
                        radius: 8
                        color: send.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill
                        opacity: send.enabled ? 1 : 0.6
                    }
                    contentItem: Item {
                        Text {
                            visible: !reset.sending
                            anchors.centerIn: parent
                            text: send.text
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: 600
                            color: "white"
                        }
                        BusyIndicator {
                            objectName: "forgotPasswordSpinner"
                            visible: reset.sending
                            running: reset.sending
                            width: 20
                            height: 20
                            anchors.centerIn: parent
                        }
                    }
                    onClicked: reset.submit()
                }
            }
        }
    }
}
