import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The screen of a single-use share link: what it shares and from whom, then Accept or Decline;
// the loading, accepting and error views. Thin over ShareLinkRouteModel.
Rectangle {
    id: root
    objectName: "shareLinkRouteScreen"
    color: ComponentTheme.background
    property string linkId: Accounts.currentArguments.linkId !== undefined ? String(Accounts.currentArguments.linkId) : ""
    readonly property alias model: model
    // The link this screen was opened with: a route pushed over it later brings its own arguments.
    Component.onCompleted: linkId = linkId

    ShareLinkRouteModel {
        id: model
        linkId: root.linkId
    }
    // Validated once the screen has shown its first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: model.start()
    }

    component Headline: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: ComponentTheme.text
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(root.width - 48, 400)
            x: (root.width - width) / 2
            y: Math.max(24, (root.height - implicitHeight) / 2)
            spacing: 16

            // Validating or accepting.
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: model.view === "validating" || model.view === "accepting"
                running: visible
            }
            Headline {
                objectName: "shareLinkBusyText"
                visible: model.view === "validating" || model.view === "accepting"
                text: model.view === "accepting" ? L10n.t.shareLinkAccepting : L10n.t.shareLinkLoading
                font.pixelSize: 16
                font.weight: Font.Medium
            }
            Headline {
                visible: model.view === "accepting"
                text: L10n.t.shareLinkAcceptingSubtitle
                font.pixelSize: 13
                color: ComponentTheme.onSurfaceVariant
            }

            // The link.
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: model.view === "link"
                text: model.isSession ? "\uE155" : "\uE1A4"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 64
                color: ComponentTheme.accent
            }
            Headline {
                objectName: "shareLinkKind"
                visible: model.view === "link"
                text: model.isSession ? L10n.t.shareLinkSharedSession : L10n.t.shareLinkSharedTopic
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            Headline {
                objectName: "shareLinkTitle"
                visible: model.view === "link"
                text: "\"" + model.targetTitle + "\""
                font.pixelSize: 16
                font.weight: Font.Bold
            }
            Headline {
                objectName: "shareLinkOwner"
                visible: model.view === "link"
                text: L10n.m.get("shareLinkSharedByName", [model.ownerName])
                font.pixelSize: 14
                color: ComponentTheme.onSurfaceVariant
            }
            Rectangle {
                objectName: "shareLinkAlreadyHasAccess"
                Layout.fillWidth: true
                visible: model.view === "link" && model.alreadyHasAccess
                implicitHeight: accessRow.implicitHeight + 24
                radius: 8
                color: Qt.rgba(0.18, 0.49, 0.2, 0.12)
                RowLayout {
                    id: accessRow
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    Text { text: "\uE1A4"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 18; color: ComponentTheme.successText; textFormat: Text.PlainText }
                    Text {
                        objectName: "shareLinkAlreadyHasAccessText"
                        Layout.fillWidth: true
                        text: L10n.t.shareLinkAlreadyHasAccess
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: ComponentTheme.successText
                    }
                }
            }
            RoziPrimaryButton {
                objectName: "shareLinkViewShared"
                Layout.alignment: Qt.AlignHCenter
                visible: model.view === "link" && model.alreadyHasAccess
                label: L10n.t.shareLinkViewSharedContent
                onClicked: model.goToDashboard()
            }
            Flow {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                visible: model.view === "link" && !model.alreadyHasAccess
                spacing: 12
                Button {
                    objectName: "shareLinkDecline"
                    flat: true
                    text: L10n.t.shareLinkDecline
                    font.pixelSize: 16
                    onClicked: model.goToDashboard()
                }
                RoziPrimaryButton {
                    objectName: "shareLinkAccept"
                    label: L10n.t.shareLinkAccept
                    onClicked: model.accept()
                }
            }

            // The error.
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: model.view === "error"
                text: "\uE077"  // circle-alert
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 64
                color: ComponentTheme.errorRed
            }
            Headline {
                visible: model.view === "error"
                text: L10n.t.shareLinkErrorTitle
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Headline {
                objectName: "shareLinkError"
                visible: model.view === "error"
                text: model.errorMessage
                font.pixelSize: 14
                color: ComponentTheme.onSurfaceVariant
            }
            Flow {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                visible: model.view === "error"
                spacing: 12
                Button {
                    objectName: "shareLinkGoToDashboard"
                    flat: true
                    text: L10n.t.shareLinkGoToDashboard
                    onClicked: model.goToDashboard()
                }
                RoziPrimaryButton {
                    objectName: "shareLinkTryAgain"
                    label: L10n.t.tryAgain
                    onClicked: model.tryAgain()
                }
            }
        }
    }
}
