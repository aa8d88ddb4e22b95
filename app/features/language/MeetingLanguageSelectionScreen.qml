import QtQuick
import Rozi

// The language meetings are held in: the suggested language first and English second, search,
// and a heading that greets the user by the name entered before.
LanguageSelectionFrame {
    id: root
    objectName: "meetingLanguageSelectionScreen"
    property string displayName
    readonly property var parts: root.model.splitHeading(displayName.length > 0
        ? L10n.m.get("onboardingMeetingLanguageHeaderPersonalized", [displayName])
        : L10n.t.onboardingMeetingLanguageHeader)
    leadIn: parts.leadIn
    heading: parts.heading
    Component.onCompleted: model.mode = "meeting"
}
