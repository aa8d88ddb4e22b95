import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The checklist of the device's calendars under its tile: a summary line that opens to the
// calendars grouped by account, each with a check box. Thin over DeviceCalendarSectionModel.
ColumnLayout {
    id: root
    property DeviceCalendarSectionModel model
    spacing: 4

    Rectangle {
        objectName: "device-calendar-checklist-toggle"
        Layout.fillWidth: true
        implicitHeight: Math.max(44, summaryRow.implicitHeight)
        color: "transparent"
        Accessible.role: root.model.hasCalendars ? Accessible.Button : Accessible.StaticText
        Accessible.name: L10n.t.appleCalendarChooseCalendars
        Accessible.checkable: root.model.hasCalendars
        Accessible.checked: root.model.expanded
        RowLayout {
            id: summaryRow
            anchors.fill: parent
            spacing: 8
            Text {
                text: L10n.t.appleCalendarChooseCalendars
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            BusyIndicator {
                visible: root.model.showSpinner
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                objectName: "device-calendar-status"
                Layout.fillWidth: true
                visible: !root.model.showSpinner
                text: root.model.status
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            Item { Layout.fillWidth: root.model.showSpinner }
            Text {
                visible: root.model.hasCalendars
                text: root.model.expanded ? "\uE070" : "\uE06D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
        }
        TapHandler { enabled: root.model.hasCalendars; onTapped: root.model.toggleExpanded() }
    }
    Text {
        objectName: "device-calendar-none-warning"
        Layout.fillWidth: true
        visible: root.model.noneChecked
        wrapMode: Text.Wrap
        text: L10n.t.appleCalendarNoneCheckedWarning
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ComponentTheme.textSecondary
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: root.model.hasCalendars && root.model.expanded
        spacing: 0
        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            wrapMode: Text.Wrap
            text: L10n.t.appleCalendarChooseCalendarsHint
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        // The rows stand in a list view of their own, as tall as its content: the layout holds only
        // the view, so it never reads a row freed when a tick gives new rows.
        ListView {
            objectName: "device-calendar-rows"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            model: root.model.rows
            delegate: Item {
                id: entry
                required property var modelData
                width: parent ? parent.width : 0
                implicitHeight: modelData.heading ? heading.implicitHeight + 8 : 44
                objectName: modelData.heading ? "" : "device-calendar-row-" + modelData.id
                Accessible.role: modelData.heading ? Accessible.Heading : Accessible.CheckBox
                Accessible.name: modelData.title
                Accessible.checked: !modelData.heading && modelData.checked
                // The whole row toggles; the box above it takes its own taps.
                MouseArea {
                    anchors.fill: parent
                    enabled: !entry.modelData.heading
                    cursorShape: RoziStyle.clickCursor(enabled)
                    onClicked: root.model.toggleCalendar(entry.modelData.id)
                }
                Text {
                    id: heading
                    visible: entry.modelData.heading
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 2
                    text: entry.modelData.title
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                RowLayout {
                    visible: !entry.modelData.heading
                    anchors.fill: parent
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 10
                        Layout.preferredHeight: 10
                        radius: 5
                        color: entry.modelData.color !== undefined ? entry.modelData.color : ComponentTheme.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: entry.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        color: ComponentTheme.text
                    }
                    RoziCheckbox {
                        value: !entry.modelData.heading && entry.modelData.checked
                        onToggled: root.model.toggleCalendar(entry.modelData.id)
                    }
                }
            }
        }
    }
}
