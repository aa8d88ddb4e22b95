import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The week page: today and the six following days, each with its entries or "Nothing planned",
// then any later day with entries; "Plan a session" and the way back; and the plan editor over the
// list, so that closing it returns to the week at the same scroll. Thin over the section's model in
// its week view.
Rectangle {
    id: root
    objectName: "planned-week"
    // The PlannedSessionsSectionModel of the week view.
    property var section: null
    property bool narrow: false
    readonly property bool editorOpen: !!section && section.weekEditor !== null
    color: ComponentTheme.background

    ColumnLayout {
        id: weekColumn
        anchors.fill: parent
        spacing: 0
        visible: !root.editorOpen
        enabled: !root.editorOpen

        // Header.
        Item {
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 36
            RowLayout {
                id: headerRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 24
                anchors.leftMargin: root.narrow ? 12 : 24
                anchors.rightMargin: 12
                spacing: 8
                PlannedBackArrow {
                    objectName: "planned-week-back"
                    visible: root.narrow
                    onClicked: if (root.section) root.section.closeWeek()
                }
                Label {
                    Layout.fillWidth: true
                    text: L10n.t.plannedWeekTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                    Accessible.role: Accessible.Heading
                }
                Button {
                    objectName: "planned-add"
                    Accessible.name: L10n.t.planSessionAction
                    implicitHeight: 40
                    contentItem: Row {
                        spacing: 6
                        Text {
                            text: "\uE13D"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 14
                            color: "white"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: L10n.t.planSessionAction
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: "white"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    background: Rectangle {
                        implicitWidth: 140
                        radius: 8
                        color: parent.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill
                    }
                    onClicked: if (root.section) root.section.addPlan()
                }
                ToolButton {
                    objectName: "planned-week-close"
                    visible: !root.narrow
                    implicitWidth: 44
                    implicitHeight: 44
                    Accessible.name: L10n.t.close
                    ToolTip.visible: hovered
                    ToolTip.text: L10n.t.close
                    contentItem: Text {
                        text: "\uE1B2"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: if (root.section) root.section.closeWeek()
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: ComponentTheme.cardBorder
            }
        }

        Flickable {
            id: list
            objectName: "planned-week-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: days.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: days
                width: Math.min(760, list.width - 40)
                x: (list.width - width) / 2
                y: 8
                spacing: 4
                PlannedCalendarWarning {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    section: root.section
                }
                Repeater {
                    model: root.section ? root.section.days : []
                    delegate: ColumnLayout {
                        id: block
                        required property var modelData
                        required property int index
                        objectName: "planned-week-day-" + modelData.key
                        Layout.fillWidth: true
                        spacing: 4
                        Rectangle {
                            visible: block.index > 0
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 4
                            height: 1
                            color: ComponentTheme.cardBorder
                        }
                        Label {
                            text: block.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: ComponentTheme.onSurfaceVariant
                            Accessible.role: Accessible.Heading
                        }
                        Label {
                            visible: block.modelData.cards.length === 0
                            text: L10n.t.plannedNothingPlanned
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Repeater {
                            model: block.modelData.cards
                            delegate: PlannedSessionCard {
                                required property var modelData
                                Layout.fillWidth: true
                                card: modelData
                                section: root.section
                                busy: !!root.section && root.section.busy
                                onRemoveRequested: c => planActions.remove(c)
                                onEditTimeRequested: c => planActions.editTime(c)
                            }
                        }
                    }
                }
            }
        }
    }

    // The editor over the week list; Escape saves and closes it back to the list.
    FocusScope {
        anchors.fill: parent
        visible: root.editorOpen
        focus: root.editorOpen
        onVisibleChanged: if (visible) forceActiveFocus()
        Keys.onEscapePressed: event => {
            if (root.section) root.section.escapeInWeek()
            event.accepted = true
        }
        Loader {
            anchors.fill: parent
            active: root.editorOpen
            sourceComponent: Component {
                PlannedEditorPage {
                    editor: root.section ? root.section.weekEditor : null
                    hosted: !root.narrow
                }
            }
        }
    }

    PlannedPlanActions {
        id: planActions
        section: root.section
    }
}
