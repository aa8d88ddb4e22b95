import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The open-source credits of this build and a way to the package licence list.
Page {
    id: root
    objectName: "licenseInfoScreen"
    property bool showingPackages: false
    signal backRequested()
    background: Rectangle { color: ComponentTheme.background }

    LicenceCreditsModel { id: credits }

    header: ToolBar {
        background: Item {}
        RowLayout {
            anchors.fill: parent
            ToolButton {
                text: "\uE048"
                font.family: ComponentTheme.iconFontFamily
                Accessible.name: L10n.t.back
                onClicked: root.showingPackages ? root.showingPackages = false : root.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: L10n.t.openSourceLicenses
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: ComponentTheme.text
            }
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        visible: !root.showingPackages
        ColumnLayout {
            width: parent.width
            spacing: 0
            Text {
                Layout.fillWidth: true
                Layout.margins: 16
                text: L10n.t.licenseInfoIntro
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 20
                color: ComponentTheme.text
            }
            Button {
                id: packagesButton
                objectName: "licensePackagesButton"
                Layout.leftMargin: 16
                text: L10n.t.licenseInfoViewPackages
                // Outlined, its label in the text colour: readable on the page in both themes.
                flat: true
                ButtonStyle.outlined: true
                contentItem: Row {
                    spacing: 8
                    Text {
                        text: "\uE0CC"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.text
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: L10n.t.licenseInfoViewPackages
                        textFormat: Text.PlainText
                        font: packagesButton.font
                        color: ComponentTheme.text
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                onClicked: root.showingPackages = true
            }
            Rectangle { Layout.fillWidth: true; Layout.topMargin: 24; Layout.bottomMargin: 16; height: 1; color: ComponentTheme.divider }
            Repeater {
                model: credits.sections
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 24
                    spacing: 8
                    Text { Layout.fillWidth: true; text: modelData.title; font.pixelSize: 16; font.weight: 600; color: ComponentTheme.text; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                    Text { Layout.fillWidth: true; text: modelData.body; font.pixelSize: 14; color: ComponentTheme.textSecondary; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                }
            }
        }
    }
    ListView {
        objectName: "licensePackageList"
        anchors.fill: parent
        anchors.margins: 16
        visible: root.showingPackages
        model: credits.packages
        delegate: RowLayout {
            required property var modelData
            width: ListView.view ? ListView.view.width : 0
            height: 36
            Text { Layout.fillWidth: true; text: modelData.package; color: ComponentTheme.text; font.pixelSize: 14; textFormat: Text.PlainText }
            Text { text: modelData.licence; color: ComponentTheme.textSecondary; font.pixelSize: 14; textFormat: Text.PlainText }
        }
        // Notices that parts of the App registered, gathered only once the list is opened.
        footer: ColumnLayout {
            objectName: "licenseRegisteredNotices"
            width: ListView.view ? ListView.view.width : 0
            spacing: 16
            Repeater {
                model: root.showingPackages ? credits.registeredNotices() : []
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    spacing: 8
                    Text { Layout.fillWidth: true; text: modelData.packages; font.pixelSize: 16; font.weight: 600; color: ComponentTheme.text; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                    Text { Layout.fillWidth: true; text: modelData.text; font.pixelSize: 12; color: ComponentTheme.textSecondary; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                }
            }
        }
    }
}
