import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The privacy and system category: appearance and desktop preferences. The privacy part (cloud
// sync, data regions, audio cache) comes with the cloud access and accounts work.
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

    ColumnLayout {
        id: column
        x: root.pad
        y: root.pad
        width: root.width - 2 * root.pad
        spacing: 24

        SettingsSectionCard {
            Layout.fillWidth: true
            title: L10n.t.privacyPreferencesTitle
            description: L10n.t.privacyPreferencesDescription
            Text {
                Layout.fillWidth: true
                text: "This section is not available in this build yet."
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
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
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 22
                                color: AppFrame.palette.roziIconColor
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: parent.parent.modelData.label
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
            Slider {
                objectName: "readingScaleSlider"
                Layout.fillWidth: true
                from: 0.85; to: 1.4; stepSize: 0.05
                value: settings.readingScale
                onMoved: settings.setReadingScale(value)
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
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: AppFrame.palette.primary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Column {
                        Layout.fillWidth: true
                        Text { text: L10n.t.quitAppButton; font.pixelSize: 14; color: AppFrame.palette.roziTextColor }
                        Text { text: L10n.t.quitAppButtonDescription; font.pixelSize: 12; color: AppFrame.palette.roziTextSecondaryColor }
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
