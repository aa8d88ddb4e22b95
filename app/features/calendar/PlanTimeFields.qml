import QtQuick
import QtQuick.Layouts
import Rozi

// The day and time pickers of a plan, side by side. `time` is milliseconds since the epoch or null;
// `changed(time)` gives the new time (null: no time).
RowLayout {
    id: root
    property var time: null
    signal timeChosen(var time)
    spacing: 8

    PlanTimeFieldsModel {
        id: fields
        time: root.time
    }

    CustomDropdown {
        objectName: "planned-editor-day"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        fieldEnabled: fields.dayEnabled
        items: fields.dayChoices
        value: fields.dayChoices.find(d => d.value === fields.selectedDay)
        itemLabel: item => item ? item.label : ""
        onActivated: item => root.timeChosen(fields.timeForDay(item.value))
    }
    CustomDropdown {
        objectName: "planned-editor-time"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        searchThreshold: 12
        items: fields.minuteChoices
        value: fields.minuteChoices.find(m => m.value === fields.selectedMinute)
        itemLabel: item => item ? item.label : ""
        // The entry for no time stays whatever is typed.
        alwaysShowInSearch: item => !!item && item.value === -1
        onActivated: item => root.timeChosen(fields.timeForMinute(item.value))
    }
}
