import QtQuick
import Rozi

// The interface-language choice of a returning user without a stored language: the device's
// language first, search, and one selection at a time; the choice is stored on the profile and
// the start-up goes on. Back is blocked here, so a language must be chosen.
LanguageSelectionFrame {
    objectName: "roziLanguageSelectionScreen"
    heading: L10n.t.onboardingRoziLanguageHeader
    Component.onCompleted: model.mode = "app"
    Keys.onEscapePressed: function(event) { event.accepted = true }
}
