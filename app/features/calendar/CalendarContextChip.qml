import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The start sheet's "Use invite context" control: the switch with the invite it refers to or, when
// several meetings run at once, the switch above one selectable row per meeting. Holds no state:
// `chip` is the sheet's view of it ({"picker", "title", "time", "rows"}) and every change goes back
// through `toggled` and `picked`.
Rectangle {
    id: root
    property var chip: ({ picker: false, title: "", time: "", rows: [] })
    property bool contextEnabled: false
    signal toggled(bool value)
    signal picked(string pickId)

    readonly property bool picker: chip && chip.picker === true
    readonly property var rows: chip && chip.rows ? chip.rows : []

    implicitHeight: column.implicitHeight
    radius: 10
    color: "transparent"
    border.width: 1
    border.color: ComponentTheme.cardBorder
    clip: true

    component Heading: RowLayout {
        spacing: 8
        Text {
            text: "\uE063"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.calendarContextChipTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 0

        // The header: a tap anywhere turns the switch over.
        Item {
            objectName: "calendarInviteHeader"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 20
            MouseArea {
                anchors.fill: parent
                z: -1
                cursorShape: RoziStyle.clickCursor(true)
                onClicked: root.toggled(!root.contextEnabled)
            }
            RowLayout {
                id: headerRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 8 }
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Heading { Layout.fillWidth: true }
                    // The single invite: its title and time below the heading.
                    Text {
                        objectName: "calendarInviteTitle"
                        Layout.fillWidth: true
                        visible: !root.picker
                        text: root.chip ? root.chip.title : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: ComponentTheme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "calendarInviteTime"
                        Layout.fillWidth: true
                        visible: !root.picker && text.length > 0
                        text: root.chip ? root.chip.time : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: ComponentTheme.fontFamily
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                }
                RoziSwitch {
                    objectName: "calendarInviteSwitch"
                    value: root.contextEnabled
                    Accessible.name: L10n.t.calendarContextChipTitle
                    onToggled: function(value) { root.toggled(value) }
                }
            }
        }

        // One row per meeting running now; the chosen one is checked while the switch is on. The rows
        // stand in a list view of their own, as tall as its content: the layout holds only the view,
        // so it never reads a row freed when a pick or a calendar refresh gives new rows.
        ListView {
            objectName: "calendarInviteRows"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            visible: count > 0
            model: root.picker ? root.rows : []
            delegate: AbstractButton {
                id: row
                required property var modelData
                required property int index
                objectName: "calendarInviteRow" + index
                width: parent ? parent.width : 0
                implicitHeight: rowContent.implicitHeight + 16
                focusPolicy: Qt.StrongFocus
                checkable: false
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: modelData.selected
                Accessible.name: modelData.accessibleName
                Accessible.onPressAction: root.picked(modelData.pickId)
                onClicked: root.picked(modelData.pickId)
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                // The focus highlight; the last row's lower corners follow the chip's rounded ones
                // (a rounded fill whose upper corners lie outside the clipped row).
                background: Item {
                    clip: true
                    Rectangle {
                        x: 1
                        y: row.modelData.isLast ? -root.radius : 0
                        width: parent.width - 2
                        height: parent.height - 1 + (row.modelData.isLast ? root.radius : 0)
                        radius: row.modelData.isLast ? root.radius - 1 : 0
                        color: row.activeFocus ? Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.06) : "transparent"
                    }
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        height: 1
                        color: ComponentTheme.cardBorder
                    }
                }
                contentItem: RowLayout {
                    id: rowContent
                    spacing: 4
                    // A fixed slot, so that every title starts at the same place.
                    Item {
                        Layout.leftMargin: 8
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 24
                        implicitHeight: 20
                        Text {
                            objectName: "calendar-invite-check"
                            anchors.centerIn: parent
                            visible: row.modelData.selected
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.accent
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.rightMargin: 12
                        spacing: 2
                        Text {
                            objectName: "calendarInviteRowTitle"
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 14
                            font.weight: row.modelData.selected ? 600 : 400
                            color: root.contextEnabled ? ComponentTheme.text : ComponentTheme.textSecondary
                        }
                        Text {
                            objectName: "calendarInviteRowSubtitle"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: row.modelData.subtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
            }
        }
    }
}
