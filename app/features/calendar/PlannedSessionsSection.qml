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
    // With nothing ahead the panel still offers the week link (and the warning when the load failed).
    readonly property bool shown: section.available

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

        // The calendar load warning with its retry. The parts below that show only now and then
        // are built while they show: most lists never show them.
        Loader {
            Layout.fillWidth: true
            active: section.calendarLoadFailed
            visible: active
            sourceComponent: Component { PlannedCalendarWarning { section: root.model } }
        }

        // The intro for a user without plans.
        Loader {
            Layout.fillWidth: true
            active: section.offerIntro
            visible: active
            sourceComponent: Component {
                Rectangle {
                    objectName: "planned-intro"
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
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: ComponentTheme.text
                        }
                        Label {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: L10n.t.plannedIntroBody
                            textFormat: Text.PlainText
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
                            textFormat: Text.PlainText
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
            }
        }

        // The heading toggle and, at the end, the week link.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Loader {
                active: section.entryCount > 0
                visible: active
                sourceComponent: Component {
                    AbstractButton {
                        objectName: "planned-today-toggle"
                        implicitHeight: 32
                        implicitWidth: toggleRow.implicitWidth
                        Accessible.role: Accessible.Button
                        Accessible.name: section.heading + (section.collapsed ? " (" + section.entryCount + ")" : "")
                        onClicked: section.toggleCollapsed()
                        contentItem: RowLayout {
                            id: toggleRow
                            spacing: 6
                            Label {
                                text: section.heading + (section.collapsed ? " (" + section.entryCount + ")" : "")
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: ComponentTheme.onSurfaceVariant
                            }
                            Label {
                                text: "\uE06D"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 16
                                rotation: section.collapsed ? -90 : 0
                                color: ComponentTheme.onSurfaceVariant
                            }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "planned-week-button"
                Accessible.name: L10n.t.plannedWeekButton
                flat: true
                implicitHeight: 32
                contentItem: Row {
                    spacing: 6
                    Text {
                        text: "\uE063"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 14
                        color: ComponentTheme.onSurfaceVariant
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: L10n.t.plannedWeekButton
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ComponentTheme.onSurfaceVariant
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                onClicked: section.openWeek()
            }
        }

        // The cards stand in a positioner, out of the layout's reach: every change of the panel
        // makes them anew, and a layout laid out again after one of its cards was freed would
        // read it. Each card takes the list's width itself.
        Column {
            objectName: "planned-cards"
            Layout.fillWidth: true
            visible: plannedCards.count > 0
            spacing: 8
            Repeater {
                id: plannedCards
                model: section.collapsed ? [] : section.cards
                delegate: PlannedSessionCard {
                    required property var modelData
                    width: parent ? parent.width : 0
                    card: modelData
                    section: root.model
                    busy: root.model.busy
                    onRemoveRequested: c => planActions.remove(c)
                    onEditTimeRequested: c => planActions.editTime(c)
                }
            }
        }

        Loader {
            active: !section.collapsed && section.showAllLabel.length > 0
            visible: active
            sourceComponent: Component {
                Button {
                    objectName: "planned-show-all"
                    flat: true
                    implicitHeight: 44
                    text: section.showAllLabel
                    onClicked: section.toggleShowAll()
                }
            }
        }
    }

    PlannedPlanActions {
        id: planActions
        section: root.model
    }
}
