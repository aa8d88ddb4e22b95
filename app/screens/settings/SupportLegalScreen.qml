import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The help category: the help centre, the review tile, the device identifier reset, the
// open-source licences and the app's version. The tutorial, support e-mail and legal pages rows
// come with the accounts and onboarding work.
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
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                RateRoziTile {
                    Layout.fillWidth: true
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.deviceIdResetTitle
                ItemDelegate {
                    objectName: "resetDeviceIdRow"
                    Layout.fillWidth: true
                    text: L10n.t.resetButton
                    onClicked: SupportActions.resetDeviceId()
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.legalSectionTitle
                ItemDelegate {
                    objectName: "openSourceLicensesRow"
                    Layout.fillWidth: true
                    text: L10n.t.openSourceLicenses
                    onClicked: licences.active = true
                }
            }
            Text {
                objectName: "appVersionText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: support.versionText.length > 0
                text: support.versionText
                font.pixelSize: 12
                color: AppFrame.palette.roziTextSecondaryColor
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
