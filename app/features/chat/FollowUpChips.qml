import QtQuick
import Rozi

// Up to three follow-up questions as chips in a wrapping flow. Each chip fades and slides in 60 ms
// after the one before it, with an orange halo that fades out; taps count only once it is in.
// With reduced motion all appear together, without movement or halo.
Flow {
    id: root
    property var followUps: []
    // The follow-ups belong to an automatic suggestion rather than to an answer.
    property bool isSuggestion: false
    property bool animate: true
    property bool reducedMotion: false
    // Shown after the chips in the same flow (the input panel's more button).
    default property alias trailing: trailingSlot.data
    signal selected(string question)

    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: L10n.t.suggestedFollowUpQuestions

    Repeater {
        model: (root.followUps || []).slice(0, 3)
        delegate: Item {
            id: entrance
            required property string modelData
            required property int index
            objectName: "follow-up-entrance-" + index
            readonly property int total: root.reducedMotion ? 150 : 1400 + 60 * index
            property real t: root.animate ? 0 : 1
            readonly property real elapsed: t * total - 60 * index
            readonly property real progress: root.reducedMotion ? t
                : 1 - Math.pow(1 - Math.max(0, Math.min(1, elapsed / 320)), 3)
            readonly property real glow: (root.reducedMotion || !root.animate) ? 0
                : 1 - Math.max(0, Math.min(1, (elapsed - 240) / 1160))
            width: Math.min(chip.implicitWidth, root.width)
            height: chip.height
            NumberAnimation on t { running: root.animate; from: 0; to: 1; duration: entrance.total }
            Rectangle {
                objectName: "follow-up-halo-" + entrance.index
                anchors.fill: chip
                anchors.margins: -1
                radius: 17
                color: "transparent"
                border.color: "#F58534"
                border.width: 1
                opacity: entrance.glow
                visible: entrance.glow > 0
            }
            PromptChip {
                id: chip
                objectName: "follow-up-chip-" + entrance.index
                width: parent.width
                y: root.reducedMotion ? 0 : (1 - entrance.progress) * 8
                opacity: entrance.progress
                label: entrance.modelData
                iconText: "\uE575"
                iconColor: "#F58534"
                wrapLabel: true
                tapEnabled: entrance.progress >= 0.99
                onTapped: {
                    ChatMessageActions.followUpTapped(entrance.index, root.isSuggestion)
                    root.selected(entrance.modelData)
                }
            }
        }
    }
    Item {
        id: trailingSlot
        visible: children.length > 0
        width: childrenRect.width
        height: childrenRect.height
    }
}
