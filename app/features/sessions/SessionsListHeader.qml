import QtQuick
import QtQuick.Controls
import Rozi

// Above the sessions list: the running import, today's calendar and the plans, the invitation to
// connect a calendar and "Past" over the past sessions. Made by the list (TranscriptScreen's),
// which it reads through its parent, the list's content item.
Item {
    id: header
    readonly property var list: parent ? parent.parent : null
    readonly property real side: list ? list.side : 0
    width: list ? list.width : 0
    height: pastLabel.y + (pastLabel.visible ? pastLabel.implicitHeight + 8 : 0)
    onHeightChanged: if (list) list.keepAtTop()
    // The running import of any kind, first in the list while it shows.
    ImportProcessingIndicator {
        id: importTile
        x: header.side
        width: parent.width - 2 * header.side
    }
    // Today's calendar and the plans, above the invitation and the past sessions.
    PlannedSessionsSection {
        id: plannedSection
        x: header.side
        y: importTile.shown ? importTile.implicitHeight + 12 : 0
        width: parent.width - 2 * header.side
        eligible: !!header.list && !!header.list.screen && header.list.screen.showsOwnSession
    }
    CalendarConnectCard {
        id: connectCard
        x: header.side
        y: plannedSection.y + (plannedSection.shown ? plannedSection.implicitHeight + 12 : 0)
        width: parent.width - 2 * header.side
        eligible: !!header.list && !!header.list.screen && header.list.screen.showsOwnSession
    }
    // "Past" above the past sessions once the list also shows what is ahead.
    Label {
        id: pastLabel
        objectName: "planned-past-label"
        x: header.side
        y: connectCard.y + (connectCard.shown ? connectCard.implicitHeight + 12 : 0)
        visible: plannedSection.model.showsPastLabel
        text: L10n.t.plannedPast
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.Medium
        color: ComponentTheme.onSurfaceVariant
        Accessible.role: Accessible.Heading
    }
}
