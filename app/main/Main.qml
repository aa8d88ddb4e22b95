import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    objectName: "rootWindow"
    width: 1280
    height: 800
    visible: true
    title: "Rozi"
}
