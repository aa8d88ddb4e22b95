import QtQuick
import QtQuick.Controls
import Rozi

// Where the account's data is stored: the detected region is suggested first, never chosen by itself.
Rectangle {
    id: screen
    objectName: "dataResidencySelectionScreen"
    color: AppFrame.palette.background

    property alias model: residency
    readonly property bool compact: height > 0 && height < 700

    // Whoever opens the screen starts the detection (model.start()).
    DataResidencySelectionModel { id: residency }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 64
        clip: true

        Column {
            id: content
            width: Math.min(500, screen.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: screen.compact ? 16 : 48
            spacing: 16

            Text {
                objectName: "data-residency-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.dataResidencyTitle
                textFormat: Text.PlainText
                color: AppFrame.palette.roziTextColor
                font.pixelSize: screen.compact ? 22 : 28
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "data-residency-subtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.dataResidencySubtitle
                textFormat: Text.PlainText
                color: AppFrame.palette.roziTextSecondaryColor
                font.pixelSize: 14
            }
            Text {
                objectName: "data-residency-learn-more"
                anchors.horizontalCenter: parent.horizontalCenter
                text: L10n.t.dataResidencyLearnMore
                textFormat: Text.PlainText
                color: AppFrame.palette.primary
                font.pixelSize: 13
                font.underline: true
                MouseArea { anchors.fill: parent; onClicked: residency.openLearnMore() }
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: residency.detecting
                running: residency.detecting
            }
            Column {
                width: parent.width
                spacing: 8
                visible: !residency.detecting
                Repeater {
                    model: residency.regionOrder
                    Rectangle {
                        id: card
                        required property string modelData
                        required property int index
                        readonly property bool isSelected: residency.selectedRegion === modelData
                        readonly property bool isDetected: residency.detectedRegion === modelData
                        objectName: "data-residency-" + modelData + "-card"
                        width: parent.width
                        height: cardColumn.implicitHeight + 32
                        radius: 12
                        color: isSelected ? AppFrame.palette.surfaceContainerHighest : AppFrame.palette.roziCardColor
                        border.width: isSelected || activeFocus ? 2 : 1
                        border.color: isSelected ? AppFrame.palette.primary : AppFrame.palette.roziCardBorderColor
                        activeFocusOnTab: true
                        focus: index === 0
                        Accessible.role: Accessible.Button
                        Accessible.name: titleText.text
                        Keys.onReturnPressed: residency.select(modelData)
                        Keys.onSpacePressed: residency.select(modelData)

                        Column {
                            id: cardColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 16
                            spacing: 4
                            Row {
                                spacing: 8
                                RegionFlagIcon {
                                    objectName: "data-residency-flag"
                                    width: 48
                                    height: 34
                                    region: card.modelData
                                }
                                Text {
                                    id: titleText
                                    objectName: "data-residency-card-title"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: card.modelData === "us" ? L10n.t.dataResidencyUsTitle : L10n.t.dataResidencyEuTitle
                                    textFormat: Text.PlainText
                                    color: AppFrame.palette.roziTextColor
                                    font.pixelSize: 16
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    objectName: "data-residency-detected-badge"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: card.isDetected
                                    text: L10n.t.dataResidencyDetected
                                    textFormat: Text.PlainText
                                    color: AppFrame.palette.primary
                                    font.pixelSize: 12
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: card.isSelected
                                    text: "\uE06C"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    color: AppFrame.palette.primary
                                    font.pixelSize: 14
                                }
                            }
                            Text {
                                objectName: "data-residency-card-description"
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: card.modelData === "us" ? L10n.t.dataResidencyUsDescription : L10n.t.dataResidencyEuDescription
                                textFormat: Text.PlainText
                                color: AppFrame.palette.roziTextSecondaryColor
                                font.pixelSize: 13
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: residency.select(card.modelData) }
                    }
                }
            }
            RoziPrimaryButton {
                objectName: "data-residency-continue-button"
                width: parent.width
                visible: residency.selectedRegion !== ""
                opacity: visible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }
                label: residency.submitting ? "" : L10n.t.continueButton
                iconText: "\uE049"
                hasAction: !residency.submitting
                onClicked: residency.continueSelection()
            }
        }
    }
}
