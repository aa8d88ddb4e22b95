import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Marks a team topic: the team icon, a lock when only the people added may see it, and "Team".
// As a button (the topic details header) it tells who can see the topic and runs `tapped`; in a
// list row it is a plain mark and never shows the lock.
AbstractButton {
    id: root
    objectName: interactive ? "shared-topic-details-badge" : "sharedTopicBadge"
    // A button of the open topic; false: a plain mark.
    property bool interactive: false
    property bool restricted: false
    readonly property bool showsLock: interactive && restricted
    // Who can see the topic, as the tooltip and the accessibility label say.
    readonly property string status: restricted ? L10n.t.sharedTopicRestrictedStatus : L10n.t.sharedTopicWholeTeam
    signal tapped()

    enabled: interactive
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    implicitWidth: chip.implicitWidth
    implicitHeight: interactive ? Math.max(44, chip.implicitHeight) : chip.implicitHeight
    ToolTip.visible: interactive && hovered
    ToolTip.text: status
    Accessible.name: interactive ? status : L10n.t.sharedTeamSection
    onClicked: root.tapped()

    background: null
    contentItem: Item {
        implicitWidth: chip.implicitWidth
        implicitHeight: chip.implicitHeight
        Rectangle {
            id: chip
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: content.implicitWidth + 14
            implicitHeight: content.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, root.hovered ? 0.22 : 0.14)
            RowLayout {
                id: content
                anchors.centerIn: parent
                spacing: 4
                Text {
                    text: "\uE1A4"  // users
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 12
                    color: ComponentTheme.accent
                }
                Text {
                    objectName: "shared-topic-details-lock"
                    visible: root.showsLock
                    text: "\uE10B"  // lock
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 12
                    color: ComponentTheme.accent
                }
                Text {
                    text: L10n.t.sharedTeamSection
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: ComponentTheme.accent
                }
            }
        }
    }
}
