// minimal: replaced by the filter branch
import QtQuick
import Rozi

// The session filter button of the top bars: its face only.
ToolbarActionButton {
    objectName: "sessionFilterButton"
    iconText: "\uE29A"
    label: L10n.t.sessionFilterButton
    tooltip: L10n.t.sessionFilterButtonTooltip
}
