import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The filter's date picker: one month at a time between 1 January 2000 and 1 January of the year
// after next. Picking a day sets From or To; closing without a pick changes nothing.
Popup {
    id: root
    objectName: "sessionFilterDatePopup"
    required property SessionFilterPanelState panelState
    property bool isFrom: true
    // The month shown (month 0-11, as the grid counts) and the day the picker opened on.
    property int shownYear: 2000
    property int shownMonth: 0
    property int startKey: 0

    function key(year, month0, day) { return year * 10000 + (month0 + 1) * 100 + day }
    readonly property int firstMonthKey: Math.floor(panelState.firstSelectableDay / 100)
    readonly property int lastMonthKey: Math.floor(panelState.lastSelectableDay / 100)
    readonly property int shownMonthKey: shownYear * 100 + shownMonth + 1

    function openFor(from) {
        isFrom = from
        const start = panelState.pickerStart(from)
        shownYear = start.year
        shownMonth = start.month - 1
        startKey = start.year * 10000 + start.month * 100 + start.day
        open()
    }
    function moveMonth(step) {
        let m = shownMonth + step, y = shownYear
        if (m < 0) { m = 11; y -= 1 }
        if (m > 11) { m = 0; y += 1 }
        const k = y * 100 + m + 1
        if (k < firstMonthKey || k > lastMonthKey) return
        shownYear = y
        shownMonth = m
    }
    function pick(year, month0, day) {
        // Noon of the local day: the state keeps only the calendar day.
        panelState.pickDate(isFrom, new Date(year, month0, day, 12, 0, 0))
        close()
    }

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: 300
    padding: 12
    background: Rectangle {
        radius: 12
        color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
        border.width: 1
        border.color: ComponentTheme.dark ? "#3A3A3A" : "#E5E0D8"
    }

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                objectName: "sessionFilterDatePrevious"
                text: "\uE048"
                font.family: ComponentTheme.iconFontFamily
                enabled: root.shownMonthKey > root.firstMonthKey
                onClicked: root.moveMonth(-1)
            }
            Text {
                objectName: "sessionFilterDateMonth"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: grid.title
                textFormat: Text.PlainText
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            ToolButton {
                objectName: "sessionFilterDateNext"
                text: "\uE049"
                font.family: ComponentTheme.iconFontFamily
                enabled: root.shownMonthKey < root.lastMonthKey
                onClicked: root.moveMonth(1)
            }
        }

        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
            delegate: Text {
                required property string shortName
                text: shortName
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 11
                color: ComponentTheme.textSecondary
            }
        }

        MonthGrid {
            id: grid
            objectName: "sessionFilterDateGrid"
            Layout.fillWidth: true
            year: root.shownYear
            month: root.shownMonth
            locale: Qt.locale(L10n.localeName)
            delegate: Rectangle {
                id: cell
                required property int day
                required property int month
                required property int year
                readonly property int dayKey: root.key(year, month, day)
                readonly property bool inMonth: month === grid.month
                readonly property bool selectable: dayKey >= root.panelState.firstSelectableDay
                                                   && dayKey <= root.panelState.lastSelectableDay
                readonly property bool isStart: dayKey === root.startKey
                objectName: "sessionFilterDay_" + dayKey
                implicitWidth: 36
                implicitHeight: 30
                radius: 6
                color: isStart ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.15)
                     : dayArea.containsMouse && selectable ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05))
                     : "transparent"
                opacity: !selectable ? 0.3 : inMonth ? 1 : 0.5
                Text {
                    anchors.centerIn: parent
                    text: cell.day
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 13
                    font.weight: cell.isStart ? Font.DemiBold : Font.Normal
                    color: ComponentTheme.text
                }
                MouseArea {
                    id: dayArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: cell.selectable
                    cursorShape: RoziStyle.clickCursor(cell.selectable)
                    onClicked: root.pick(cell.year, cell.month, cell.day)
                }
            }
        }
    }
}
