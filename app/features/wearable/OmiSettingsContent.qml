import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Omi wearable panel of the integrations settings: link, watch a pending link, retry an
// expired one, unlink. Everything it shows and does comes from OmiSettingsModel.
SettingsSectionCard {
    id: root
    objectName: "omiSettingsContent"
    property alias model: omi
    OmiSettingsModel { id: omi }
    // The cloud-sync warning's button: the host opens the settings where Cloud Sync is switched on.
    signal cloudSyncSettingsRequested()

    title: L10n.t.omiWearableTitle
    hasHelp: true
    helpTooltip: L10n.t.learnMoreAboutOmiWearable
    onHelpRequested: omi.openHelp()

    readonly property bool busy: omi.pendingAction !== OmiSettingsModel.NoAction

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "omiConnectedBadge"
            visible: omi.linked && !omi.waitingForLink
            text: L10n.t.omiConnectedBadge
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ComponentTheme.accentText
        }
        Text {
            objectName: "omiDescription"
            Layout.fillWidth: true
            visible: !omi.waitingForLink
            text: L10n.t.omiDescription
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ComponentTheme.textSecondary
        }
        Text {
            objectName: "omiAccountLine"
            visible: omi.linked && omi.omiUid.length > 0 && !omi.waitingForLink
            text: L10n.m.get("omiAccountLabel", [omi.omiUid])
            textFormat: Text.PlainText
            color: ComponentTheme.textSecondary
        }
        Text {
            id: omiCloudSyncWarning
            objectName: "omiCloudSyncWarning"
            Layout.fillWidth: true
            visible: !omi.cloudSyncEnabled && !omi.waitingForLink
            text: L10n.t.omiCloudSyncRequired
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ComponentTheme.errorRed
        }
        Button {
            objectName: "omiOpenCloudSyncSettings"
            visible: omiCloudSyncWarning.visible
            flat: true
            implicitHeight: 44
            implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
            text: L10n.t.omiOpenCloudSyncSettings
            onClicked: root.cloudSyncSettingsRequested()
        }
        Text {
            objectName: "omiErrorText"
            Layout.fillWidth: true
            visible: omi.errorText.length > 0
            text: omi.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ComponentTheme.errorRed
        }

        // Waiting for the link.
        ColumnLayout {
            objectName: "omiWaitingBody"
            Layout.fillWidth: true
            visible: omi.waitingForLink
            spacing: 6
            Repeater {
                model: [L10n.t.omiStepOpenApp, L10n.t.omiStepSearchRozi, L10n.t.omiStepInstall]
                delegate: RowLayout {
                    required property int index
                    required property string modelData
                    Layout.fillWidth: true
                    Rectangle {
                        width: 20; height: 20; radius: 10
                        color: ComponentTheme.surfaceContainerHighest
                        Text { anchors.centerIn: parent; text: index + 1; color: ComponentTheme.text; font.pixelSize: 11; textFormat: Text.PlainText }
                    }
                    Text { Layout.fillWidth: true; text: modelData; wrapMode: Text.Wrap; color: ComponentTheme.text; textFormat: Text.PlainText }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                BusyIndicator { implicitWidth: 16; implicitHeight: 16; running: omi.waitingForLink }
                Text { Layout.fillWidth: true; text: L10n.t.omiWaitingForConnection; color: ComponentTheme.text; textFormat: Text.PlainText }
                Text {
                    objectName: "omiExpiresIn"
                    text: L10n.m.get("omiExpiresIn", [omi.remainingTime])
                    textFormat: Text.PlainText
                    color: ComponentTheme.textSecondary
                }
            }
            Button {
                objectName: "omiCancelButton"
                Layout.fillWidth: true
                flat: true
                text: L10n.t.omiCancelButton
                onClicked: omi.cancelWaiting()
            }
        }

        // The last request expired.
        ColumnLayout {
            objectName: "omiExpiredBody"
            Layout.fillWidth: true
            visible: !omi.waitingForLink && omi.linkExpired
            Text {
                Layout.fillWidth: true
                text: L10n.t.omiLinkExpired
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ComponentTheme.errorRed
            }
            Button {
                objectName: "omiTryAgainButton"
                Layout.fillWidth: true
                enabled: omi.cloudSyncEnabled && !root.busy
                text: omi.pendingAction === OmiSettingsModel.ConnectAction ? "" : L10n.t.omiTryAgainButton
                BusyIndicator { anchors.centerIn: parent; implicitWidth: 16; implicitHeight: 16; visible: omi.pendingAction === OmiSettingsModel.ConnectAction }
                onClicked: omi.connectAccount()
            }
        }

        // The actions.
        Button {
            objectName: "omiConnectButton"
            Layout.fillWidth: true
            visible: !omi.waitingForLink && !omi.linkExpired && !omi.linked
            enabled: omi.cloudSyncEnabled && !root.busy
            text: omi.pendingAction === OmiSettingsModel.ConnectAction ? "" : L10n.t.omiConnectButton
            BusyIndicator { anchors.centerIn: parent; implicitWidth: 16; implicitHeight: 16; visible: omi.pendingAction === OmiSettingsModel.ConnectAction }
            onClicked: omi.connectAccount()
        }
        RowLayout {
            Layout.fillWidth: true
            visible: !omi.waitingForLink && !omi.linkExpired && omi.linked
            Button {
                objectName: "omiReconnectButton"
                Layout.fillWidth: true
                enabled: !root.busy
                text: omi.pendingAction === OmiSettingsModel.ReconnectAction ? "" : L10n.t.omiReconnectButton
                BusyIndicator { anchors.centerIn: parent; implicitWidth: 16; implicitHeight: 16; visible: omi.pendingAction === OmiSettingsModel.ReconnectAction }
                onClicked: omi.reconnectAccount()
            }
            Button {
                objectName: "omiDisconnectButton"
                Layout.fillWidth: true
                flat: true
                enabled: !root.busy
                text: omi.pendingAction === OmiSettingsModel.DisconnectAction ? "" : L10n.t.omiDisconnectButton
                BusyIndicator { anchors.centerIn: parent; implicitWidth: 16; implicitHeight: 16; visible: omi.pendingAction === OmiSettingsModel.DisconnectAction }
                onClicked: omi.disconnectAccount()
            }
        }
    }
}
