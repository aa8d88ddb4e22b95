import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A speech provider's own settings, built from its field list: sliders, switches, dropdowns,
// number and text fields. Values live in the page model and are saved shortly after a change.
ColumnLayout {
    id: root
    objectName: "speechProviderConfigForm"
    property var model: null
    readonly property var fields: model ? model.configFields : []
    readonly property var plainFields: fields.filter(f => f.group !== "vad")
    readonly property var vadSwitch: fields.find(f => f.group === "vad" && f.key === "vadEnabled")
    readonly property var vadSlider: fields.find(f => f.group === "vad" && f.key === "vadThreshold")
    // Re-read on every change of the working values.
    readonly property int revision: revisionCounter
    property int revisionCounter: 0
    spacing: 12

    Connections {
        target: root.model
        function onValuesChanged() { root.revisionCounter++ }
    }

    function valueOf(key) { return root.revision >= 0 && root.model ? root.model.fieldValue(key) : undefined }
    function textOf(key) { return root.revision >= 0 && root.model ? root.model.fieldText(key) : "" }
    function errorOf(key) { return root.revision >= 0 && root.model ? root.model.fieldErrorText(key) : "" }

    component FieldView: Loader {
        id: loader
        required property var field
        width: parent ? parent.width : 0
        sourceComponent: field.type === "slider" ? sliderField
                       : field.type === "toggle" ? toggleField
                       : field.type === "dropdown" ? dropdownField
                       : textField
    }

    // The fields stand in a list view of their own, as tall as its content: the layout holds only the
    // view, so it never reads a field freed when another provider's form replaces them.
    ListView {
        objectName: "speechProviderFields"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: 12
        model: root.plainFields
        delegate: FieldView {
            required property var modelData
            field: modelData
        }
    }

    Rectangle {
        objectName: "speechProviderVadCard"
        Layout.fillWidth: true
        visible: root.vadSwitch !== undefined
        radius: 10
        color: ComponentTheme.dark ? "#242424" : "#FAFAFA"
        border.width: 1
        border.color: ComponentTheme.cardBorder
        implicitHeight: vadBody.implicitHeight + 28
        ColumnLayout {
            id: vadBody
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            Text { text: "Voice Activity Detection"; font.pixelSize: 14; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
            RowLayout {
                Layout.fillWidth: true
                visible: root.vadSwitch !== undefined
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { text: root.vadSwitch ? root.vadSwitch.title : ""; font.pixelSize: 13; color: ComponentTheme.text; textFormat: Text.PlainText }
                    Text {
                        Layout.fillWidth: true
                        text: root.vadSwitch ? root.vadSwitch.description : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
                RoziSwitch {
                    objectName: "speechProviderField-vadEnabled"
                    value: root.vadSwitch ? root.valueOf("vadEnabled") === true : false
                    onToggled: (v) => root.model.setFieldValue("vadEnabled", v, true)
                }
            }
            Loader {
                Layout.fillWidth: true
                active: root.vadSlider !== undefined && root.valueOf("vadEnabled") === true
                visible: active
                sourceComponent: sliderField
                property var field: root.vadSlider
                opacity: active ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
    }

    Component {
        id: sliderField
        ColumnLayout {
            readonly property var field: parent ? parent.field : null
            readonly property real current: {
                const v = field ? root.valueOf(field.key) : undefined
                const n = typeof v === "number" ? v : parseFloat(v)
                return isNaN(n) ? 0.0 : n
            }
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Text { Layout.fillWidth: true; text: field ? field.title : ""; font.pixelSize: 13; color: ComponentTheme.text; textFormat: Text.PlainText }
                Text { text: current.toFixed(1); font.pixelSize: 13; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
            }
            Text {
                Layout.fillWidth: true
                text: field ? field.description : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            Slider {
                objectName: field ? "speechProviderField-" + field.key : ""
                Layout.fillWidth: true
                from: 0.0
                to: 1.0
                value: current
                onMoved: root.model.setFieldValue(field.key, value, false)
                onPressedChanged: if (!pressed) root.model.setFieldValue(field.key, value, true)
            }
        }
    }

    Component {
        id: toggleField
        SettingsSwitchPanel {
            readonly property var field: parent ? parent.field : null
            tileKey: field ? "speechProviderField-" + field.key : ""
            title: field ? field.title : ""
            subtitle: field ? field.description : ""
            value: field ? root.valueOf(field.key) === true : false
            onToggled: (v) => root.model.setFieldValue(field.key, v, true)
        }
    }

    Component {
        id: dropdownField
        CustomDropdown {
            readonly property var field: parent ? parent.field : null
            readonly property var optionValues: field ? field.options.map(o => o.value) : []
            objectName: field ? "speechProviderField-" + field.key : ""
            visible: optionValues.length > 0
            labelText: field ? field.label : ""
            items: optionValues
            value: {
                const v = field ? root.valueOf(field.key) : undefined
                return optionValues.indexOf(v) >= 0 ? v : optionValues[0]
            }
            itemLabel: (item) => {
                const found = field ? field.options.find(o => o.value === item) : undefined
                return found ? found.label : String(item)
            }
            onActivated: (item) => root.model.setFieldValue(field.key, item, true)
        }
    }

    Component {
        id: textField
        RoziTextField {
            readonly property var field: parent ? parent.field : null
            objectName: field ? "speechProviderField-" + field.key : ""
            label: field ? field.label : ""
            hintText: field ? field.description : ""
            obscureText: field ? field.type === "password" : false
            text: field ? root.textOf(field.key) : ""
            errorText: field ? root.errorOf(field.key) : ""
            onEdited: (t) => root.model.setFieldText(field.key, t)
        }
    }
}
