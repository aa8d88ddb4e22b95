import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The planned-sessions panel at the top of the sessions list: today's calendar joined with the
// user's plans, each entry with its start. Thin over PlannedSessionsSectionModel.
Item {
    id: root
    objectName: "planned-sessions-section"
    property bool eligible: false
    property bool showIntro: true
    property alias model: section
    readonly property bool shown: section.available && (section.entryCount > 0 || section.offerIntro || section.calendarLoadFailed)

    implicitHeight: shown ? column.implicitHeight : 0
    visible: shown

    PlannedSessionsSectionModel {
        id: section
        eligible: root.eligible
        showIntro: root.showIntro
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        // The calendar load warning with its retry.
        Rectangle {
            objectName: "planned-calendar-warning"
            visible: section.calendarLoadFailed
            Layout.fillWidth: true
            implicitHeight: warningRow.implicitHeight + 12
            radius: 8
            color: ComponentTheme.dark ? Qt.rgba(1, 0.757, 0.027, 0.12) : "#FFF8E1"
            Rectangle {
                width: 3
                height: parent.height
                color: ComponentTheme.dark ? "#FFCA28" : "#FFB300"
            }
            RowLayout {
                id: warningRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 10
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 8
                Label {
                    objectName: "planned-calendar-warning-text"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: L10n.t.plannedCalendarLoadFailed
                    font.pixelSize: 13
                    color: ComponentTheme.dark ? "#FFECB3" : ComponentTheme.text
                }
                Button {
                    objectName: section.retrying ? "planned-calendar-retrying" : "planned-calendar-retry"
                    enabled: !section.retrying
                    text: section.retrying ? L10n.t.loading : L10n.t.tryAgain
                    onClicked: section.retryCalendar()
                }
            }
        }

        // The intro for a user without plans.
        Rectangle {
            objectName: "planned-intro"
            visible: section.offerIntro
            Layout.fillWidth: true
            implicitHeight: introColumn.implicitHeight + 36
            radius: 12
            color: ComponentTheme.card
            border.width: 1
            border.color: ComponentTheme.cardBorder
            ColumnLayout {
                id: introColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 18
                anchors.rightMargin: 46
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: L10n.t.plannedIntroTitle
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: L10n.t.plannedIntroBody
                    font.pixelSize: 13
                    color: ComponentTheme.onSurfaceVariant
                }
            }
            ToolButton {
                objectName: "planned-intro-dismiss"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 4
                width: 44
                height: 44
                Accessible.name: L10n.t.dismiss
                contentItem: Text {
                    text: "\uE1B2"
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: ComponentTheme.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.dismiss
                onClicked: section.hideIntro()
            }
        }

        // The heading toggle.
        AbstractButton {
            objectName: "planned-today-toggle"
            visible: section.entryCount > 0
            Layout.fillWidth: true
            implicitHeight: 32
            Accessible.role: Accessible.Button
            onClicked: section.toggleCollapsed()
            contentItem: RowLayout {
                spacing: 6
                Label {
                    text: section.heading + (section.collapsed ? " (" + section.entryCount + ")" : "")
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: ComponentTheme.onSurfaceVariant
                }
                Label {
                    text: "\uE06D"
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    rotation: section.collapsed ? -90 : 0
                    color: ComponentTheme.onSurfaceVariant
                }
                Item { Layout.fillWidth: true }
            }
        }

        Repeater {
            model: section.collapsed ? [] : section.cards
            delegate: Rectangle {
                id: card
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 24
                radius: 8
                color: ComponentTheme.card
                border.width: 1
                border.color: ComponentTheme.cardBorder
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: card.modelData.title
                            elide: Text.ElideRight
                            maximumLineCount: 2
                            wrapMode: Text.WordWrap
                            font.pixelSize: 15
                            color: ComponentTheme.text
                        }
                        Label {
                            Layout.fillWidth: true
                            text: card.modelData.timeLine + (card.modelData.prepped ? " • " + L10n.t.plannedPrepped : "")
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                    }
                    Button {
                        id: startButton
                        readonly property bool ready: card.modelData.readyToStart
                        objectName: card.modelData.isEvent ? card.modelData.key.replace("planned-event-", "planned-event-start-")
                                                           : card.modelData.key.replace("planned-card-", "planned-start-")
                        // Dimmed while another session runs, but still answering with the panel's warning.
                        opacity: section.busy ? 0.45 : 1
                        implicitHeight: 36
                        Accessible.name: L10n.m.get("plannedStartSemantics", [card.modelData.title])
                        contentItem: Text {
                            text: L10n.t.plannedStart
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: startButton.ready ? "white" : ComponentTheme.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitWidth: 72
                            radius: 8
                            color: startButton.ready ? (startButton.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill)
                                                     : (startButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground)
                            border.width: startButton.ready ? 0 : 1
                            border.color: ComponentTheme.secondaryBorder
                        }
                        onClicked: section.start(card.modelData.key)
                    }
                }
            }
        }

        Button {
            objectName: "planned-show-all"
            visible: !section.collapsed && section.showAllLabel.length > 0
            flat: true
            implicitHeight: 44
            text: section.showAllLabel
            onClicked: section.toggleShowAll()
        }
    }
}
