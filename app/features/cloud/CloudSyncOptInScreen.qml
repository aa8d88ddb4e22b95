import QtQuick
import QtQuick.Controls
import Rozi

// Where sessions and personalization are kept: synced across devices or on this device only.
Rectangle {
    id: screen
    objectName: "cloudSyncOptInScreen"
    color: AppFrame.palette.background

    property alias model: optIn
    readonly property bool compact: height > 0 && height < 700

    CloudSyncOptInModel { id: optIn }

    component OptionCard: Rectangle {
        id: card
        property string title
        property string description
        property string badge
        property var features: []
        property bool selected: false
        property bool loading: false
        property bool muted: false
        signal tapped()

        width: parent ? parent.width : 0
        implicitHeight: cardColumn.implicitHeight + 32
        height: implicitHeight
        radius: 12
        color: selected ? AppFrame.palette.surfaceContainerHighest : AppFrame.palette.roziCardColor
        border.width: selected || cardArea.activeFocus ? 2 : 1
        border.color: badge !== "" && !muted ? AppFrame.palette.primary : AppFrame.palette.roziCardBorderColor
        opacity: muted ? 0.7 : 1
        activeFocusOnTab: !optIn.busy
        Accessible.role: Accessible.Button
        Accessible.name: title

        Column {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 4
            Text {
                visible: card.badge !== ""
                text: card.badge
                textFormat: Text.PlainText
                color: card.muted ? AppFrame.palette.roziTextSecondaryColor : AppFrame.palette.primary
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Row {
                spacing: 8
                BusyIndicator { visible: card.loading; running: card.loading; width: 18; height: 18 }
                Text {
                    text: card.title
                    textFormat: Text.PlainText
                    color: AppFrame.palette.roziTextColor
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                Text {
                    text: card.selected ? "\uE06C" : "\uE049"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    color: AppFrame.palette.roziTextSecondaryColor
                    font.pixelSize: 16
                }
            }
            Text {
                visible: card.description !== ""
                text: card.description
                textFormat: Text.PlainText
                color: AppFrame.palette.roziTextSecondaryColor
                font.pixelSize: 13
            }
            Repeater {
                model: card.features
                Row {
                    required property string modelData
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\uE06C"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        color: AppFrame.palette.roziTextSecondaryColor
                        font.pixelSize: 13
                        Accessible.ignored: true
                    }
                    Text {
                        text: parent.modelData
                        textFormat: Text.PlainText
                        color: AppFrame.palette.roziTextSecondaryColor
                        font.pixelSize: 13
                    }
                }
            }
        }
        MouseArea {
            id: cardArea
            anchors.fill: parent
            enabled: !optIn.busy
            onClicked: card.tapped()
        }
        Keys.onReturnPressed: if (!optIn.busy) card.tapped()
        Keys.onSpacePressed: if (!optIn.busy) card.tapped()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 64
        clip: true

        Column {
            id: content
            width: Math.min(500, screen.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: 32
            spacing: 16

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.cloudSyncOptInTitle
                textFormat: Text.PlainText
                color: AppFrame.palette.roziTextColor
                font.pixelSize: screen.compact ? 22 : 28
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.cloudSyncOptInSubtitle
                textFormat: Text.PlainText
                color: AppFrame.palette.roziTextSecondaryColor
                font.pixelSize: 14
            }
            OptionCard {
                objectName: "cloud-sync-option-sync"
                title: L10n.t.cloudSyncOptInSyncTitle
                badge: L10n.t.cloudSyncOptInRecommended
                features: [L10n.t.cloudSyncOptInDevices, L10n.t.cloudSyncOptInEncrypted]
                loading: optIn.pendingChoice === "sync"
                muted: optIn.localSelected
                focus: true
                onTapped: optIn.chooseSync()
            }
            OptionCard {
                objectName: "cloud-sync-option-local"
                title: L10n.t.cloudSyncOptInLocalTitle
                description: L10n.t.cloudSyncOptInLocalDescription
                selected: optIn.localSelected
                onTapped: optIn.selectLocal()
            }
            Rectangle {
                objectName: "cloud-sync-local-warning"
                visible: optIn.localSelected
                width: parent.width
                height: warningColumn.implicitHeight + 24
                radius: 8
                color: "#FFF7E6"
                Rectangle { width: 4; height: parent.height; color: "#F59E0B"; radius: 2 }
                Column {
                    id: warningColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 12
                    anchors.leftMargin: 16
                    spacing: 12
                    Text {
                        id: localWarningText
                        width: parent.width
                        wrapMode: Text.WordWrap
                        textFormat: Text.StyledText
                        text: "<b>" + L10n.t.cloudSyncOptInLocalWarningLead + "</b> " + L10n.t.cloudSyncOptInLocalWarningBody
                        color: "#7A4A00"
                        font.pixelSize: 13
                    }
                    RoziPrimaryButton {
                        objectName: "cloud-sync-local-continue"
                        label: optIn.pendingChoice === "local" ? "" : L10n.t.continueButton
                        iconText: "\uE049"
                        hasAction: !optIn.busy
                        onClicked: optIn.continueLocal()
                    }
                }
            }
        }
    }
}
