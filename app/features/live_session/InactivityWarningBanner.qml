import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The auto-pause warning over every page: a live countdown with "I'm Still Here" and "Pause Now".
// Empty while no inactivity monitor is registered or its warning is hidden. One row from 500 wide,
// else the buttons go in a second row of equal widths.
Item {
    id: root
    objectName: "inactivityWarningBanner"
    property InactivityBannerState bannerState: InactivityBannerState {}
    // Room kept free above the banner (the window buttons' rail).
    property real topInset: 0
    readonly property bool shown: bannerState.shown
    readonly property bool oneRow: width >= 500
    readonly property string timeText: bannerState.timeText
    visible: shown
    implicitHeight: shown ? card.height + topInset + 8 : 0

    // The card is made the first time the warning shows, then kept.
    onShownChanged: if (shown) card.active = true
    Component.onCompleted: if (shown) card.active = true
    Loader {
        id: card
        x: 12
        y: root.topInset + 8
        width: root.width - 24
        active: false
        sourceComponent: Component {
            Rectangle {
                objectName: "inactivityWarningCard"
                height: content.implicitHeight + 24
                radius: 12
                color: ComponentTheme.surface
                border.width: 1
                border.color: ComponentTheme.cardBorder

                GridLayout {
                    id: content
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                    columns: root.oneRow ? 4 : 2
                    columnSpacing: 12
                    rowSpacing: 10
                    Text {
                        Layout.alignment: Qt.AlignVCenter
                        text: "\uE119"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 24
                        color: ComponentTheme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "inactivityWarningTitle"
                            Layout.fillWidth: true
                            text: L10n.t.inactivityWarningTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.bold: true
                            color: ComponentTheme.text
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "inactivityWarningMessage"
                            Layout.fillWidth: true
                            text: L10n.m.get("inactivityWarningMessage", [root.timeText])
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                            wrapMode: Text.WordWrap
                        }
                    }
                    RowLayout {
                        Layout.columnSpan: root.oneRow ? 2 : 2
                        Layout.fillWidth: !root.oneRow
                        spacing: 8
                        Button {
                            id: stillHere
                            objectName: "inactivityStillHereButton"
                            Layout.fillWidth: !root.oneRow
                            Layout.preferredWidth: root.oneRow ? implicitWidth : 1
                            text: L10n.t.inactivityWarningStillHere
                            flat: true
                            onClicked: root.bannerState.stillHere()
                            contentItem: Text {
                                text: stillHere.text
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 13
                                color: ComponentTheme.primary
                            }
                            background: Rectangle {
                                radius: 8
                                color: stillHere.hovered ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.08) : "transparent"
                                border.width: 1
                                border.color: ComponentTheme.outline
                            }
                        }
                        Button {
                            id: pauseNow
                            objectName: "inactivityPauseNowButton"
                            Layout.fillWidth: !root.oneRow
                            Layout.preferredWidth: root.oneRow ? implicitWidth : 1
                            text: L10n.t.inactivityWarningPauseNow
                            flat: true
                            onClicked: root.bannerState.pauseNow()
                            contentItem: Text {
                                text: pauseNow.text
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 13
                                color: ComponentTheme.errorRed
                            }
                            background: Rectangle {
                                radius: 8
                                color: pauseNow.hovered ? Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.08) : "transparent"
                                border.width: 1
                                border.color: ComponentTheme.errorRed
                            }
                        }
                    }
                }
            }
        }
    }
}
