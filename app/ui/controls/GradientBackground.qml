import QtQuick
import Rozi

// The plain window background behind the main window and full screens.
Rectangle {
    color: ComponentTheme.dark ? "#1A1A1A" : "#FBFAF9"
}
