import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The body of the stand-in edit screens: a heading, the text read-only, and Close, which ends the
// screen with no result (nothing was edited).
Rectangle {
    id: root
    property string heading: ""
    property string text: ""
    // Emitted with the screen's result: always null here.
    signal finished(var result)

    color: ComponentTheme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: root.heading
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Button {
                objectName: "readOnlyTextScreenClose"
                text: L10n.t.close
                onClicked: root.finished(null)
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                objectName: "readOnlyTextScreenText"
                readOnly: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: root.text
                font.pixelSize: 15
                color: ComponentTheme.text
                background: null
            }
        }
    }
}
