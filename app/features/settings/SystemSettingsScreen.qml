import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The privacy and system category: the account's privacy choices (cloud sync, storage and
// data-protection regions, the temporary audio cache), then appearance and desktop preferences.
Flickable {
    id: root
    objectName: "systemSettingsScreen"
    signal scrolled(real offset)
    readonly property real pad: width >= 600 ? 24 : 16
    contentHeight: column.implicitHeight + 2 * pad
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    onContentYChanged: scrolled(contentY)
    SystemSettingsModel { id: settings }
    PrivacySettingsModel { id: privacy }

    ColumnLayout {
        id: column
        x: root.pad
        y: root.pad
        width: root.width - 2 * root.pad
        spacing: 24

        SettingsSectionCard {
            objectName: "privacySection"
            Layout.fillWidth: true
            title: L10n.t.privacyPreferencesTitle
            description: privacy.description
            hasHelp: true
            helpTooltip: L10n.t.learnMore
            onHelpRequested: privacy.openPrivacyHelp()

            SettingsSwitchPanel {
                objectName: "cloudSyncSwitch"
                Layout.fillWidth: true
                tileKey: "system-cloud-sync-toggle"
                title: L10n.t.cloudSync
                subtitle: privacy.cloudSyncSubtitle
                value: privacy.cloudSyncOn
                interactive: !privacy.cloudSyncBusy && !privacy.cloudSyncLocked
                onToggled: function(value) { privacy.setCloudSyncEnabled(value) }
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignRight
                Layout.preferredHeight: 20
                Layout.preferredWidth: 20
                visible: privacy.cloudSyncBusy
                running: visible
            }
            Text {
                objectName: "sharedTopicDisclosure"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: privacy.showSharedTopicDisclosure
                text: L10n.t.sharedTopicSyncOffDisclosure
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Rectangle {
                objectName: "localOnlyWarning"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: !privacy.cloudSyncOn
                radius: 8
                color: ComponentTheme.dark ? "#33FFB300" : "#1AFFB300"
                border.color: "#FFB300"
                implicitHeight: warningText.implicitHeight + 24
                Text {
                    id: warningText
                    anchors.fill: parent
                    anchors.margins: 12
                    text: L10n.t.localStorageWarningContent
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
            }
            Rectangle {
                objectName: "storageRegionRow"
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: privacy.storageRegion.length > 0
                radius: 8
                color: ComponentTheme.dark ? "#1FFFFFFF" : "#0A000000"
                implicitHeight: storageColumn.implicitHeight + 24
                ColumnLayout {
                    id: storageColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    Text {
                        text: L10n.t.conversationStorageRegionLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: AppFrame.palette.roziTextColor
                    }
                    RowLayout {
                        spacing: 8
                        RegionFlagIcon {
                            region: privacy.storageRegion
                            implicitWidth: 24
                            implicitHeight: 16
                        }
                        Text {
                            objectName: "storageRegionLabel"
                            text: privacy.storageRegionLabel
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: AppFrame.palette.roziTextColor
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.storageRegionFixedAtCreation
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: AppFrame.palette.roziTextSecondaryColor
                    }
                    Text {
                        objectName: "storageRegionMismatch"
                        Layout.fillWidth: true
                        visible: privacy.mismatchNotice.length > 0
                        text: privacy.mismatchNotice
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: AppFrame.palette.roziTextColor
                    }
                    Button {
                        objectName: "storageMigrationGuide"
                        flat: true
                        Layout.minimumHeight: 48
                        visible: privacy.showMigrationGuide
                        text: L10n.t.storageRegionMismatchGuideLink
                        onClicked: privacy.openMigrationGuide()
                    }
                }
            }
            Rectangle {
                objectName: "dataProtectionRegionRow"
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: !privacy.onboardingChoice
                radius: 8
                color: ComponentTheme.dark ? "#1FFFFFFF" : "#0A000000"
                implicitHeight: regionColumn.implicitHeight + 24
                ColumnLayout {
                    id: regionColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8
                    Text {
                        text: L10n.t.dataProtectionRegionLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: AppFrame.palette.roziTextColor
                    }
                    BusyIndicator {
                        Layout.preferredHeight: 48
                        visible: privacy.loading
                        running: visible
                    }
                    CustomDropdown {
                        objectName: "dataProtectionRegionDropdown"
                        Layout.fillWidth: true
                        visible: !privacy.loading
                        fieldEnabled: !privacy.updating
                        items: privacy.regions
                        value: {
                            for (let i = 0; i < privacy.regions.length; ++i)
                                if (privacy.regions[i].id === privacy.selectedRegion) return privacy.regions[i]
                            return privacy.regions[0]
                        }
                        itemLabel: function(item) { return item ? item.label : "" }
                        onActivated: function(item) { if (item) privacy.chooseRegion(item.id) }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.dataProtectionRegionProcessingNote
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: AppFrame.palette.roziTextSecondaryColor
                    }
                }
            }
            SettingsSwitchPanel {
                objectName: "audioCacheSwitch"
                Layout.fillWidth: true
                Layout.topMargin: 16
                tileKey: "system-audio-cache-toggle"
                title: L10n.t.keepAudioCacheForSttTitle
                subtitle: L10n.t.keepAudioCacheForSttSubtitle
                value: privacy.keepAudioCache
                onToggled: function(value) { privacy.setKeepAudioCache(value) }
            }
        }

        SettingsSectionCard {
            Layout.fillWidth: true
            title: L10n.t.themeLabel
            Row {
                spacing: 12
                Repeater {
                    model: [{ mode: 0, icon: "\uE11D", label: "System" },
                            { mode: 1, icon: "\uE178", label: "Light" },
                            { mode: 2, icon: "\uE11E", label: "Dark" }]
                    delegate: AbstractButton {
                        required property var modelData
                        objectName: "themeTile_" + modelData.mode
                        width: 104; height: 76
                        hoverEnabled: true
                        Accessible.name: modelData.label
                        Accessible.checked: settings.themeMode === modelData.mode
                        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                        onClicked: settings.setThemeMode(modelData.mode)
                        background: Rectangle {
                            radius: 10
                            color: AppFrame.palette.roziCardColor
                            border.width: settings.themeMode === parent.modelData.mode ? 2 : 1
                            border.color: settings.themeMode === parent.modelData.mode ? ComponentTheme.accent : AppFrame.palette.roziCardBorderColor
                        }
                        contentItem: Column {
                            spacing: 6
                            topPadding: 12
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: parent.parent.modelData.icon
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 22
                                color: AppFrame.palette.roziIconColor
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: parent.parent.modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: AppFrame.palette.roziTextColor
                            }
                        }
                    }
                }
            }
        }

        SettingsSectionCard {
            Layout.fillWidth: true
            title: L10n.t.readingTextSize
            description: L10n.t.readingTextSizeDescription
            // The stored scale has one decimal: the slider moves in those steps, so an arrow key
            // always lands on a value the setting keeps.
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Slider {
                    objectName: "readingScaleSlider"
                    Layout.fillWidth: true
                    from: 0.8; to: 3.0; stepSize: 0.1
                    snapMode: Slider.SnapAlways
                    value: settings.readingScale
                    Accessible.name: L10n.t.readingTextSize
                    onMoved: settings.setReadingScale(value)
                }
                Text {
                    objectName: "readingScalePercent"
                    text: settings.readingScalePercent
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
            }
        }

        SettingsSectionCard {
            Layout.fillWidth: true
            title: L10n.t.desktopSettingsTitle
                RoziSwitchListTile {
                    Layout.fillWidth: true
                    title: L10n.t.trayShowIconSetting
                    subtitle: L10n.t.trayShowIconSettingDescription
                    value: settings.trayIcon
                    onToggled: function(v) { settings.setTrayIcon(v) }
                }
                Text {
                    objectName: "trayUnavailableNote"
                    visible: !settings.trayAvailable
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    text: L10n.t.trayUnavailableOnDesktop
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                RoziSwitchListTile {
                    objectName: "launchAtLoginSwitch"
                    Layout.fillWidth: true
                    title: L10n.t.launchAtLoginSetting
                    subtitle: L10n.t.launchAtLoginSettingDescription
                    value: settings.startOnBoot
                    onToggled: function(v) { settings.setStartOnBoot(v) }
                }
                RoziSwitchListTile {
                    objectName: "gpuRendererSwitch"
                    Layout.fillWidth: true
                    title: L10n.t.enableTesselSetting
                    subtitle: L10n.t.enableTesselSettingDescription
                    value: settings.gpuRenderer
                    onToggled: function(v) { settings.setGpuRenderer(v) }
                }
                Text {
                    visible: settings.restartRequired
                    text: L10n.t.enableTesselRestartRequired
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: AppFrame.palette.primary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Column {
                        Layout.fillWidth: true
                        Text { text: L10n.t.quitAppButton; font.pixelSize: 14; color: AppFrame.palette.roziTextColor; textFormat: Text.PlainText }
                        Text { text: L10n.t.quitAppButtonDescription; font.pixelSize: 12; color: AppFrame.palette.roziTextSecondaryColor; textFormat: Text.PlainText }
                    }
                    RoziPrimaryButton {
                        objectName: "quitButton"
                        label: L10n.t.quitAppButton
                        onClicked: settings.quit()
                    }
                }
        }
    }
}
