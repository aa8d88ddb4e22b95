import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The amber notice that the calendar did not load, so meetings may be missing, with its retry.
Rectangle {
    id: root
    objectName: "planned-calendar-warning"
    property var section: null
    visible: !!section && section.calendarLoadFailed
    implicitHeight: visible ? warningRow.implicitHeight + 12 : 0
    radius: 8
    color: ComponentTheme.dark ? Qt.rgba(1, 0.757, 0.027, 0.12) : "#FFF8E1"
    Accessible.role: Accessible.AlertMessage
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
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.dark ? "#FFECB3" : ComponentTheme.text
        }
        Button {
            objectName: !!root.section && root.section.retrying ? "planned-calendar-retrying" : "planned-calendar-retry"
            enabled: !!root.section && !root.section.retrying
            text: !!root.section && root.section.retrying ? L10n.t.loading : L10n.t.tryAgain
            onClicked: root.section.retryCalendar()
        }
    }
}
