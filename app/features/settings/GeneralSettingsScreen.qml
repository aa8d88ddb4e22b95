import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The profile category: the first name, the meeting language (used by speech recognition) with
// the list of languages the start pickers offer, and the app and AI language.
Item {
    id: root
    objectName: "generalSettingsScreen"
    signal scrolled(real offset)
    readonly property real pad: width >= 600 ? 24 : 16
    GeneralSettingsModel { id: general }

    function itemWith(list, code) {
        for (let i = 0; i < list.length; ++i)
            if (list[i].code === code) return list[i]
        return null
    }

    Flickable {
        anchors.fill: parent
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
                title: L10n.t.personalInformation
                Text {
                    text: L10n.t.firstName
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    RoziTextField {
                        objectName: "firstNameField"
                        Layout.fillWidth: true
                        hintText: L10n.t.firstNameHint
                        text: general.firstName
                        onEdited: function(text) { general.firstName = text }
                    }
                    RoziPrimaryButton {
                        objectName: "firstNameSaveButton"
                        label: general.saving ? "" : L10n.t.save
                        hasAction: !general.saving
                        onClicked: general.saveFirstName()
                        BusyIndicator {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            visible: general.saving
                            running: general.saving
                        }
                    }
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                title: L10n.t.languagePreferencesHeader
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.meetingLanguageDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                Text {
                    Layout.topMargin: 16
                    text: L10n.t.meetingLanguage
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 600
                    color: ComponentTheme.text
                }
                CustomDropdown {
                    objectName: "meetingLanguageDropdown"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    items: general.meetingLanguages
                    value: root.itemWith(general.meetingLanguages, general.meetingLanguage)
                    searchThreshold: 8
                    itemLabel: function(item) { return item ? item.name : "" }
                    onActivated: function(item) { if (item) general.chooseMeetingLanguage(item.code) }
                }
                Button {
                    objectName: "pickerCustomizeLanguages"
                    flat: true
                    text: L10n.t.pickerCustomizeList
                    onClicked: AppShell.pickerDialogs.showLanguages(general.meetingLanguage)
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    wrapMode: Text.Wrap
                    text: L10n.t.roziChatLanguageDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                Text {
                    Layout.topMargin: 16
                    text: L10n.t.roziChatLanguage
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 600
                    color: ComponentTheme.text
                }
                CustomDropdown {
                    objectName: "appLanguageDropdown"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    items: general.appLanguages
                    value: root.itemWith(general.appLanguages, general.appLanguage)
                    searchThreshold: 8
                    itemLabel: function(item) { return item ? item.name : "" }
                    onActivated: function(item) { if (item) general.chooseAppLanguage(item.code) }
                }
            }
        }
    }
}
