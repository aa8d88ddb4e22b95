import QtQuick
import QtQuick.Controls
import Rozi

// A full-screen notice that the account could not be loaded, with a retry.
Rectangle {
    id: screen
    objectName: "connectivityErrorScreen"
    color: AppFrame.palette.background

    property string title: Accounts.currentArguments.title !== undefined ? Accounts.currentArguments.title
                                                                       : L10n.t.connectivityErrorTitle
    // A message from the catalogue named by the start-up, else the default one.
    property string message: Accounts.currentArguments.messageKey !== undefined ? L10n.t[Accounts.currentArguments.messageKey]
                             : Accounts.currentArguments.message !== undefined ? Accounts.currentArguments.message
                             : L10n.t.connectivityErrorMessage
    property bool showHelpLink: Accounts.currentArguments.helpArticle !== undefined

    Column {
        anchors.centerIn: parent
        width: Math.min(420, screen.width - 48)
        spacing: 16
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\uE0CC"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 40
            color: AppFrame.palette.roziIconColor
        }
        Text {
            objectName: "connectivityErrorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.title
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: AppFrame.palette.roziTextColor
        }
        Text {
            objectName: "connectivityErrorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.message
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: AppFrame.palette.roziTextSecondaryColor
        }
        RoziPrimaryButton {
            objectName: "connectivityErrorRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            label: L10n.t.connectivityErrorRetry
            onClicked: Accounts.retry()
        }
        Text {
            objectName: "connectivityErrorHelpLink"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            visible: screen.showHelpLink
            text: L10n.t.connectivityErrorHelpLink
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.underline: true
            color: AppFrame.palette.primary
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Accounts.openConnectionHelp()
            }
        }
    }
}
