import QtQuick
import Rozi

// A blue banner while audio is still recorded but transcription is paused.
SessionStatusBanner {
    objectName: "sessionRecordingOnlyFloorBanner"
    icon: "\uE0F9"
    message: L10n.t.recordingOnlyFloorBanner
    color: ComponentTheme.dark ? "#10263D" : "#E8F1FD"
    border.color: ComponentTheme.dark ? "#3B82F6" : "#93C5FD"
    ink: ComponentTheme.dark ? "#BFDBFE" : "#1E3A8A"
    iconInk: ComponentTheme.dark ? "#93C5FD" : "#1D4ED8"
    label.objectName: "recordingOnlyFloorText"
}
