import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The automation and data category: the recap e-mail, automatic detailed notes, the calendars,
// starting sessions from other apps, API access with the key generation and the to-do export,
// and the wearable integrations.
Item {
    id: root
    objectName: "automationSettingsScreen"
    signal scrolled(real offset)
    // Another settings category asked for by id (the Omi panel's way to the Cloud Sync switch).
    signal categoryRequested(string categoryId)
    readonly property real pad: width >= 600 ? 24 : 16
    AutomationSettingsModel {
        id: automation
        onOverrideConfirmationRequested: overrideDialog.open()
        onKeyGenerated: function(key) {
            keyDialog.key = key
            keyDialog.open()
        }
    }
    readonly property var account: automation.account
    readonly property bool recapLocked: automation.recapEmailsDisabledByOrg

    component EndpointRow: ColumnLayout {
        id: endpoint
        property string label
        property string url
        signal copyRequested(string url)
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: endpoint.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: urlRow.implicitHeight + 16
            radius: 8
            color: ComponentTheme.surfaceContainerHighest
            RowLayout {
                id: urlRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                TextEdit {
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    text: endpoint.url
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: ComponentTheme.text
                    wrapMode: TextEdit.WrapAnywhere
                }
                ToolButton {
                    objectName: "copyEndpoint"
                    text: "\uE09E"
                    font.family: ComponentTheme.iconFontFamily
                    onClicked: endpoint.copyRequested(endpoint.url)
                }
            }
        }
    }

    Flickable {
        anchors.fill: parent
        visible: !webhooks.active
        contentHeight: column.implicitHeight + 2 * root.pad
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: root.scrolled(contentY)
        ColumnLayout {
            id: column
            x: root.pad
            y: root.pad
            width: root.width - 2 * root.pad
            spacing: 24

            SettingsSectionCard {
                objectName: "autoRecapSection"
                Layout.fillWidth: true
                title: L10n.t.autoRecapEmail
                Text {
                    Layout.fillWidth: true
                    visible: root.recapLocked
                    wrapMode: Text.Wrap
                    text: L10n.t.orgRecapEmailsDisabled
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.autoRecapEmailDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    tileKey: "auto-recap-toggle"
                    title: L10n.t.autoRecapEmailToggle
                    interactive: !root.recapLocked
                    value: root.account ? root.account.autoRecapEnabled : false
                    onToggled: function(value) { automation.setAutoRecap(value) }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: root.account !== null && root.account.autoRecapEnabled
                    spacing: 16
                    SettingsInsetPanel {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            spacing: 12
                            RoziTextField {
                                objectName: "recapEmailField"
                                Layout.fillWidth: true
                                label: L10n.t.autoRecapEmailAddress
                                hintText: L10n.t.autoRecapEmailAddressesHint
                                fieldEnabled: !root.recapLocked
                                text: root.account ? root.account.recapEmail : ""
                                onEdited: function(text) { if (root.account) root.account.recapEmail = text }
                            }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                text: L10n.t.autoRecapEmailAddressesHelper
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: ComponentTheme.textSecondary
                            }
                            RoziPrimaryButton {
                                objectName: "recapEmailSave"
                                Layout.fillWidth: true
                                label: L10n.t.save
                                hasAction: !root.recapLocked
                                onClicked: automation.saveRecapEmail()
                            }
                        }
                    }
                    SettingsSwitchPanel {
                        Layout.fillWidth: true
                        tileKey: "remove-recap-branding-toggle"
                        title: L10n.t.autoRecapRemoveBranding
                        subtitle: L10n.t.autoRecapRemoveBrandingDescription
                        interactive: !root.recapLocked
                        value: root.account ? root.account.removeRecapBranding : false
                        onToggled: function(value) { automation.setRemoveRecapBranding(value) }
                    }
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.autoMeetingMinutes
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.autoMeetingMinutesDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    tileKey: "auto-minutes-toggle"
                    title: L10n.t.autoMeetingMinutesToggle
                    value: root.account ? root.account.autoMinutesEnabled : false
                    onToggled: function(value) { automation.setAutoMinutes(value) }
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: root.account !== null && root.account.autoMinutesEnabled
                    tileKey: "detailed-notes-email-toggle"
                    title: L10n.t.autoMeetingMinutesEmail
                    value: root.account ? root.account.detailedNotesEmail : false
                    onToggled: function(value) { automation.setDetailedNotesEmail(value) }
                }
            }
            CalendarSettingsSection {
                Layout.fillWidth: true
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.externalSessionLinksSectionTitle
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.allowExternalSessionStartDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    tileKey: "automation-external-session-start-toggle"
                    title: L10n.t.allowExternalSessionStartTitle
                    value: automation.allowExternalSessionStart
                    onToggled: function(value) { automation.setAllowExternalSessionStart(value) }
                }
            }
            SettingsSectionCard {
                objectName: "apiAccessSection"
                Layout.fillWidth: true
                title: L10n.t.apiAccess
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.apiAccessDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "apiEndpointsUnconfigured"
                    visible: !automation.endpointsConfigured
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    wrapMode: Text.Wrap
                    text: L10n.t.apiEndpointsNotConfigured
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                EndpointRow {
                    visible: automation.endpointsConfigured
                    Layout.topMargin: 16
                    label: L10n.t.apiEndpointLabel
                    url: automation.apiBaseUrl
                    onCopyRequested: function(url) { automation.copyUrl(url) }
                }
                EndpointRow {
                    visible: automation.endpointsConfigured
                    Layout.topMargin: 8
                    label: L10n.t.mcpServerLabel
                    url: automation.mcpUrl
                    onCopyRequested: function(url) { automation.copyUrl(url) }
                }
                RoziPrimaryButton {
                    objectName: "generateApiKeyButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    label: L10n.t.apiAccessGenerateKey
                    hasAction: !automation.generating
                    onClicked: automation.generateKey()
                }
                SettingsSwitchPanel {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    tileKey: "auto-export-todos-toggle"
                    title: L10n.t.autoExportTodosTitle
                    subtitle: L10n.t.autoExportTodosDescription
                    value: automation.autoExportTodos
                    onToggled: function(value) { automation.setAutoExportTodos(value) }
                }
                Button {
                    objectName: "manageWebhooksButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    flat: true
                    text: L10n.t.manageWebhooks
                    onClicked: webhooks.active = true
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.integrationsTitle
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.integrationsDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                OmiSettingsContent {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    onCloudSyncSettingsRequested: root.categoryRequested("privacy")
                }
            }
        }
    }

    // The webhook management page, pushed over the category.
    Loader {
        id: webhooks
        objectName: "webhooksPage"
        anchors.fill: parent
        active: false
        sourceComponent: WebhookManagementScreen {
            onBack: webhooks.active = false
        }
    }

    // An existing key is replaced only when the user confirms.
    ResponsiveDialog {
        id: overrideDialog
        objectName: "apiKeyOverrideDialog"
        parent: Overlay.overlay
        property bool answered: false
        onAboutToShow: answered = false
        onClosed: if (!answered) automation.answerOverride(false)
        RoziModal {
            headline: L10n.t.warning
            onDismissed: overrideDialog.close()
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.apiAccessOverrideWarning
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "apiKeyOverrideCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: overrideDialog.close()
                    }
                    Button {
                        objectName: "apiKeyOverrideConfirm"
                        text: L10n.t.apiAccessGenerateKey
                        palette.buttonText: ComponentTheme.errorRed
                        onClicked: {
                            overrideDialog.answered = true
                            overrideDialog.close()
                            automation.answerOverride(true)
                        }
                    }
                }
            }
        }
    }
    // Progress while the key is generated; it cannot be dismissed.
    ResponsiveDialog {
        objectName: "apiKeyProgressDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        visible: automation.generating
        RowLayout {
            width: parent.width
            spacing: 12
            BusyIndicator { running: automation.generating }
            Text {
                text: L10n.t.apiAccessKeyGenerating
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
        }
    }
    // The new key, shown once.
    ResponsiveDialog {
        id: keyDialog
        objectName: "apiKeyDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        property string key
        onClosed: key = ""
        ColumnLayout {
            width: parent.width
            spacing: 0
            Text {
                Layout.margins: 24
                text: L10n.t.apiAccessKeyGenerated
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ComponentTheme.text
            }
            Text {
                Layout.leftMargin: 24
                text: L10n.t.apiAccessKeyGeneratedConfirmation
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.margins: 24
                Layout.topMargin: 8
                implicitHeight: keyRow.implicitHeight + 16
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: ComponentTheme.cardBorder
                RowLayout {
                    id: keyRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    TextEdit {
                        objectName: "apiKeyText"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: keyDialog.key
                        textFormat: TextEdit.PlainText
                        font.family: "monospace"
                        font.pixelSize: 13
                        color: ComponentTheme.text
                        wrapMode: TextEdit.WrapAnywhere
                    }
                    ToolButton {
                        objectName: "copyApiKey"
                        text: "\uE09E"
                        font.family: ComponentTheme.iconFontFamily
                        onClicked: automation.copyKey(keyDialog.key)
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                wrapMode: Text.Wrap
                text: L10n.t.apiAccessSaveWarning
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
            RoziPrimaryButton {
                objectName: "apiKeyClose"
                Layout.fillWidth: true
                Layout.margins: 24
                label: L10n.t.close
                onClicked: keyDialog.close()
            }
        }
    }
}
