import QtQuick
import QtQuick.Controls
import Rozi

// A provider button of the sign-in controls: a translucent panel with the provider's mark and its
// label, or a small spinner (and no action) while that sign-in runs.
AbstractButton {
    id: button
    property string label
    property url iconSource
    property int iconSize: 18
    property bool isLoading: false
    property bool hasAction: true

    enabled: hasAction && !isLoading
    implicitHeight: 46
    text: label
    Accessible.name: label
    background: Rectangle {
        radius: 8
        color: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(1, 1, 1, 0.55)
        border.width: 1
        border.color: ComponentTheme.cardBorder
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    contentItem: Item {
        BusyIndicator {
            objectName: "socialSignInSpinner"
            visible: button.isLoading
            running: button.isLoading
            width: 18
            height: 18
            anchors.centerIn: parent
        }
        Row {
            visible: !button.isLoading
            anchors.centerIn: parent
            spacing: 10
            Image {
                visible: button.iconSource.toString().length > 0
                source: button.iconSource
                sourceSize.width: button.iconSize
                sourceSize.height: button.iconSize
                width: button.iconSize
                height: button.iconSize
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: 500
                color: ComponentTheme.text
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
