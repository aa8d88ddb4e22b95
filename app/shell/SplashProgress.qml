import QtQuick
import QtQuick.Controls

// The splash's progress indicator once start-up is slow.
BusyIndicator {
    objectName: "splashProgress"
    running: true
}
