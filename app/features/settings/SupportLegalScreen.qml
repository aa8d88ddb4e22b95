import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The help category: the help centre, the review tile, the legal pages, the open-source
// licences, and the installation's identifier (a long press resets it) with the app's version.
Item {
    id: root
    objectName: "supportLegalScreen"
    signal scrolled(real offset)
    readonly property real pad: width >= 600 ? 24 : 16
    SupportLegalModel { id: support }

    Flickable {
        anchors.fill: parent
        visible: !licences.active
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
                Layout.fillWidth: true
                title: L10n.t.helpSupportSectionTitle
                ItemDelegate {
                    objectName: "helpCenterRow"
                    Layout.fillWidth: true
                    text: L10n.t.questionsHelp
                    onClicked: support.openHelpCenter()
                }
            }
            SettingsSectionCard {
                objectName: "reviewSection"
                Layout.fillWidth: true
                title: L10n.t.ratingPromptTitle
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.settingsReviewIntro
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                RateRoziTile {
                    Layout.fillWidth: true
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.legalSectionTitle
                ItemDelegate {
                    objectName: "trustCenterRow"
                    Layout.fillWidth: true
                    text: L10n.t.trustCenter
                    onClicked: support.openTrustCenter()
                }
                ItemDelegate {
                    objectName: "termsOfUseRow"
                    Layout.fillWidth: true
                    text: L10n.t.termsOfUse
                    onClicked: support.openTOS()
                }
                ItemDelegate {
                    objectName: "privacyPolicyRow"
                    Layout.fillWidth: true
                    text: L10n.t.privacyPolicy
                    onClicked: support.openPrivacyPolicy()
                }
                ItemDelegate {
                    objectName: "openSourceLicensesRow"
                    Layout.fillWidth: true
                    text: L10n.t.openSourceLicenses
                    onClicked: licences.active = true
                }
            }
            // App information, 4 apart.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                // This installation's identifier; a long press resets it.
                Item {
                    objectName: "deviceIdLine"
                    Layout.fillWidth: true
                    visible: support.versionText.length > 0
                    implicitHeight: Math.max(deviceIdText.implicitHeight, 14)
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        visible: support.deviceIdState === "loading"
                        running: visible
                    }
                    TextEdit {
                        id: deviceIdText
                        objectName: "deviceIdText"
                        textFormat: TextEdit.PlainText
                        width: parent.width
                        visible: support.deviceIdState !== "loading"
                        readOnly: true
                        selectByMouse: support.deviceIdState === "ready"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: support.deviceIdState === "error" ? "Error loading Device ID"
                              : support.deviceIdState === "empty" ? "Device ID not available"
                              : "Device ID: " + support.deviceId
                        font.pixelSize: 12
                        color: support.deviceIdState === "error" ? ComponentTheme.errorRed : AppFrame.palette.roziTextSecondaryColor
                        TapHandler {
                            enabled: support.deviceIdState === "ready"
                            onLongPressed: support.resetDeviceId()
                        }
                    }
                }
                Text {
                    objectName: "appVersionText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    visible: support.versionText.length > 0
                    text: support.versionText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "ownershipNotice"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    visible: support.versionText.length > 0
                    text: support.ownershipNotice
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
            }
        }
    }
    Loader {
        id: licences
        anchors.fill: parent
        active: false
        sourceComponent: LicenseInfoScreen { onBackRequested: licences.active = false }
    }
}
