import QtQuick
import QtQuick.Controls
import Rozi

// The application frame: pages in a stack navigator on the theme's background, with the toast
// overlay above everything.
Rectangle {
    id: frame
    objectName: "appFrame"
    color: AppFrame.palette.background
    Component.onCompleted: AppFrame.ensureServices()

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: "qrc:/Rozi/screens/WelcomeChoiceScreen.qml"
    }

    // Pages pushed on and popped off the navigator move the title-bar inset's top page.
    NavigatorRouteTracker {
        navigator: navigator
    }

    ToastHost {
        anchors.fill: parent
    }
}
