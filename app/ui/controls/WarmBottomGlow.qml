import QtQuick
import Rozi

// A warm gradient at the bottom of the start-up, sign-in and onboarding screens.
Rectangle {
    enabled: false
    gradient: Gradient {
        GradientStop { position: 0.45; color: ComponentTheme.dark ? "#00F58534" : "#00FBEED9" }
        GradientStop { position: 0.8; color: ComponentTheme.dark ? "#05F58534" : "#8CFBEED9" }
        GradientStop { position: 1.0; color: ComponentTheme.dark ? "#0DF58534" : "#FFF8DFB8" }
    }
}
