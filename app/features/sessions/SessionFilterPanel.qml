import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The filter panel: sort, topic, duration, date range and session types over a working copy of
// the list's filter (SessionFilterPanelState), with Reset under the scrolling part. There is no
// apply button: each valid choice goes to the list at once.
Item {
    id: root
    objectName: "sessionFilterPanel"
    required property SessionFilterPanelState panelState
    // The most the panel may take of the window's height.
    property real maxHeight: 620

    implicitWidth: 520
    implicitHeight: Math.min(maxHeight, sections.implicitHeight + 32 + footer.implicitHeight)

    readonly property color borderColor: ComponentTheme.cardBorder

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 0.6
        color: ComponentTheme.textSecondary
    }

    // A compact chip without a check mark: outlined, filled faintly when selected.
    component FilterChip: AbstractButton {
        id: chip
        property bool isSelected: false
        hoverEnabled: true
        implicitWidth: chipLabel.implicitWidth + 20
        implicitHeight: chipLabel.implicitHeight + 12
        Accessible.role: Accessible.CheckBox
        Accessible.name: chip.text
        Accessible.checked: isSelected
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        background: Rectangle {
            radius: 8
            color: !chip.isSelected ? "transparent" : ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)
            border.width: 1
            border.color: root.borderColor
        }
        contentItem: Text {
            id: chipLabel
            text: chip.text
            textFormat: Text.PlainText
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 13
            font.weight: chip.isSelected ? Font.DemiBold : Font.Normal
            color: chip.isSelected ? ComponentTheme.text : ComponentTheme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // "From" or "To": its label, or the set day with a mark that clears it.
    component DateButton: AbstractButton {
        id: dateButton
        property bool isFrom: true
        property string dayText: ""
        readonly property bool isSet: dayText.length > 0
        hoverEnabled: true
        implicitHeight: 34
        implicitWidth: dateRow.implicitWidth + 20
        leftPadding: 10
        rightPadding: 10
        Accessible.role: Accessible.Button
        Accessible.name: isSet ? dateButton.text + " " + dayText : dateButton.text
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        background: Rectangle {
            radius: 8
            color: dateButton.isSet ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04))
                 : dateButton.hovered ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.02)) : "transparent"
            border.width: 1
            border.color: root.borderColor
        }
        contentItem: Item {
            implicitWidth: dateRow.implicitWidth + (clearMark.visible ? clearMark.width + 8 : 0)
            implicitHeight: dateRow.implicitHeight
            Row {
                id: dateRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                // A small calendar: a frame with a heading bar.
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 13; height: 12; radius: 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: dateButton.isSet ? ComponentTheme.primary : ComponentTheme.textSecondary
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        height: 4
                        radius: 1
                        color: parent.border.color
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: dateButton.isSet ? dateButton.dayText : dateButton.text
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 13
                    font.weight: dateButton.isSet ? Font.DemiBold : Font.Normal
                    color: dateButton.isSet ? ComponentTheme.primary : ComponentTheme.textSecondary
                }
            }
            // The clear mark sits at the button's far end, away from the middle a tap opens.
            Text {
                id: clearMark
                objectName: dateButton.objectName + "Clear"
                visible: dateButton.isSet
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE1B2"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
                Accessible.role: Accessible.Button
                Accessible.name: L10n.t.clear + " " + dateButton.text
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: RoziStyle.clickCursor(true)
                    onClicked: root.panelState.clearDate(dateButton.isFrom)
                }
            }
        }
        onClicked: datePopup.openFor(isFrom)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "sessionFilterScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: sections.implicitHeight + 32
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            Column {
                id: sections
                x: 16
                y: 16
                width: scroller.availableWidth - 32
                spacing: 24

                Column {
                    width: parent.width
                    spacing: 8
                    SectionTitle { text: L10n.t.sessionFilterSortSection.toUpperCase() }
                    RoziSegmentedControl {
                        objectName: "sessionFilterSort"
                        width: parent.width
                        segments: [
                            { value: "mostRecent", label: L10n.t.sessionSortMostRecent },
                            { value: "oldest", label: L10n.t.sessionSortOldest },
                            { value: "groupedByDate", label: L10n.t.sessionSortGroupedByDate }
                        ]
                        selected: root.panelState.sortType
                        onActivated: (value) => root.panelState.setSort(value)
                    }
                }

                Column {
                    width: parent.width
                    spacing: 8
                    SectionTitle { text: L10n.t.sessionFilterTopicSection.toUpperCase() }
                    RoziSegmentedControl {
                        objectName: "sessionFilterTopic"
                        width: parent.width
                        segments: [
                            { value: "any", label: L10n.t.sessionFilterTopicAny },
                            { value: "noTopicOnly", label: L10n.t.sessionFilterTopicNoneOnly }
                        ]
                        selected: root.panelState.topic
                        onActivated: (value) => root.panelState.setTopic(value)
                    }
                }

                Column {
                    width: parent.width
                    spacing: 8
                    SectionTitle { text: L10n.t.sessionFilterDurationSection.toUpperCase() }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: [
                                { value: "", label: L10n.t.sessionFilterDurationAny },
                                { value: "upTo30", label: L10n.t.sessionFilterDurationUpTo30 },
                                { value: "m30to60", label: L10n.t.sessionFilterDuration30To60 },
                                { value: "m60to120", label: L10n.t.sessionFilterDuration60To120 },
                                { value: "over120", label: L10n.t.sessionFilterDurationOver120 }
                            ]
                            delegate: FilterChip {
                                required property var modelData
                                objectName: "sessionFilterDuration_" + (modelData.value || "any")
                                text: modelData.label
                                isSelected: root.panelState.duration === modelData.value
                                onClicked: root.panelState.setDuration(modelData.value)
                            }
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: 8
                    SectionTitle { text: L10n.t.sessionFilterDateSection.toUpperCase() }
                    Row {
                        width: parent.width
                        spacing: 8
                        DateButton {
                            objectName: "sessionFilterDateFrom"
                            width: (parent.width - 8) / 2
                            isFrom: true
                            text: L10n.t.sessionFilterDateFrom
                            dayText: root.panelState.dateFromText
                        }
                        DateButton {
                            objectName: "sessionFilterDateTo"
                            width: (parent.width - 8) / 2
                            isFrom: false
                            text: L10n.t.sessionFilterDateTo
                            dayText: root.panelState.dateToText
                        }
                    }
                    Row {
                        objectName: "sessionFilterDateError"
                        visible: !root.panelState.rangeValid
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\uE077"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 14
                            color: ComponentTheme.errorRed
                        }
                        Text {
                            objectName: "sessionFilterDateErrorText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: L10n.t.sessionFilterDateInvalidRange
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 12
                            color: ComponentTheme.errorRed
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: 8
                    SectionTitle { text: L10n.t.sessionFilterTypeSection.toUpperCase() }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: root.panelState.sessionTypeOptions
                            delegate: FilterChip {
                                required property var modelData
                                required property int index
                                objectName: "sessionFilterType_" + modelData.id
                                text: modelData.name
                                isSelected: modelData.selected
                                onClicked: root.panelState.toggleSessionType(modelData.id, !modelData.selected)
                            }
                        }
                    }
                }
            }
        }

        // The scrolling part's last 6 % fades out.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 0
            Rectangle {
                anchors.bottom: parent.top
                width: parent.width
                height: Math.round(scroller.height * 0.06)
                visible: scroller.contentHeight > scroller.height
                enabled: false
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF" }
                }
            }
        }

        Item {
            id: footer
            Layout.fillWidth: true
            implicitHeight: 38 + 24
            Layout.preferredHeight: implicitHeight
            AbstractButton {
                id: resetButton
                objectName: "sessionFilterReset"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: Math.max(104, resetLabel.implicitWidth + 32)
                implicitHeight: 38
                hoverEnabled: true
                text: L10n.t.sessionFilterReset
                Accessible.role: Accessible.Button
                Accessible.name: text
                HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                background: Rectangle {
                    radius: 8
                    color: resetButton.hovered ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.03)) : "transparent"
                    border.width: 1
                    border.color: ComponentTheme.outline
                }
                contentItem: Text {
                    id: resetLabel
                    text: resetButton.text
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ComponentTheme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.panelState.reset()
            }
        }
    }

    SessionFilterDatePopup {
        id: datePopup
        panelState: root.panelState
    }
}
