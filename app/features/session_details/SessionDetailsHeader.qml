import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The header of the details overlay: the back button (medium and narrow layouts), the session's
// icon, title and date-and-duration line, and its actions menu. `compact` is the narrow layout's
// header, on the surface colour with a thin bottom border. The topic chip shows while topics are
// available.
Rectangle {
    id: root
    objectName: "sessionDetailsHeader"
    required property var overlay
    property bool compact: false
    property bool withBackButton: true
    readonly property string title: overlay ? overlay.headerTitle : ""
    readonly property bool badgeShown: !!overlay && overlay.hasTopicBadge
    readonly property string suggestedTopic: overlay ? overlay.topicSuggestionName : ""
    // Too small for the title, its metadata and the topic chip side by side (a panel beside a
    // topic's chat): the metadata takes the compact wording and the chip its compact form below the
    // title, as in the narrow layout, so that neither the title nor the date is cut to nothing.
    readonly property bool tight: !compact && width > 0 && width < 440
    readonly property bool shortMeta: compact || tight
    signal backRequested()
    color: compact ? ComponentTheme.surface : "transparent"
    implicitHeight: row.implicitHeight + 24

    Rectangle {
        visible: root.compact
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Qt.rgba(ComponentTheme.outline.r, ComponentTheme.outline.g, ComponentTheme.outline.b, 0.3)
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 16 }
        spacing: 12

        ToolbarIconButton {
            objectName: "sessionDetailsBack"
            visible: root.withBackButton
            Layout.alignment: Qt.AlignTop
            implicitWidth: 32
            implicitHeight: 32
            iconText: "\uE048"
            tooltip: L10n.t.back
            onClicked: root.backRequested()
        }

        SessionIconGlyph { visible: root.compact; Layout.alignment: Qt.AlignVCenter }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: root.compact ? 2 : 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                SessionIconGlyph { visible: root.withBackButton && !root.compact }
                ShownOnly {
                    shown: !!root.overlay && root.overlay.isHeaderProcessing
                    sourceComponent: Component {
                        BusyIndicator {
                            running: true
                            implicitWidth: 16
                            implicitHeight: 16
                        }
                    }
                }
                Text {
                    objectName: "sessionDetailsHeaderTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: (root.compact ? 18 : 22) * ComponentTheme.textScale
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
            }
            Item {
                id: meta
                objectName: "sessionDetailsMetadata"
                Layout.fillWidth: true
                // Tight, the date line starts under the icon rather than the title, to keep its room.
                Layout.leftMargin: root.withBackButton && !root.shortMeta ? 32 : 0
                implicitHeight: Math.max(duration.implicitHeight, compactBadge.visible ? compactBadge.implicitHeight : 0)
                readonly property string date: root.overlay ? (root.shortMeta ? root.overlay.headerDateCompact : root.overlay.headerDate) : ""
                Row {
                    Text {
                        objectName: "sessionDetailsDate"
                        visible: meta.date !== ""
                        // Shrinks (with an ellipsis) before the duration does.
                        width: Math.min(implicitWidth, Math.max(0, meta.width - dot.implicitWidth - duration.implicitWidth
                                                                - (compactBadge.visible ? compactBadge.implicitWidth + 8 : 0)))
                        text: meta.date
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Text {
                        id: dot
                        visible: meta.date !== ""
                        leftPadding: 6
                        rightPadding: 6
                        text: "•"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Text {
                        id: duration
                        objectName: "sessionDetailsDuration"
                        text: root.overlay ? (root.shortMeta ? root.overlay.headerDurationCompact : root.overlay.headerDuration) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.NoWrap
                        font.pixelSize: 13
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Item { visible: compactBadge.visible; width: 8; height: 1 }
                    ShownOnly {
                        id: compactBadge
                        shown: root.shortMeta && (root.badgeShown || (root.tight && root.suggestedTopic !== ""))
                        sourceComponent: Component { TopicBadge {} }
                    }
                }
            }
        }

        ShownOnly {
            Layout.alignment: Qt.AlignTop
            shown: !root.shortMeta && root.suggestedTopic !== ""
            sourceComponent: Component {
                TopicSuggestionChip {
                    objectName: "sessionDetailsTopicSuggestion"
                    topicName: root.suggestedTopic
                    onAccepted: root.overlay.acceptTopicSuggestion()
                    onDismissed: root.overlay.dismissTopicSuggestion()
                }
            }
        }
        ShownOnly {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            Layout.rightMargin: 4
            shown: !root.shortMeta && root.badgeShown
            sourceComponent: Component { TopicBadge {} }
        }
        SessionDetailsMenuButton {
            Layout.alignment: Qt.AlignTop
            overlay: root.overlay
        }
    }

    component SessionIconGlyph: Item {
        objectName: "sessionDetailsIcon"
        implicitWidth: 20
        implicitHeight: 20
        readonly property string kind: root.overlay ? root.overlay.sessionIcon : "plain"
        Text {
            anchors.centerIn: parent
            text: parent.kind === "active" ? "\uE55A" : parent.kind === "play" ? "\uE13C" : "\uE0CC"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            color: ComponentTheme.onSurfaceVariant
        }
    }

    // A part made only while it is shown: the chips and the spinner are hidden on most sessions,
    // and each costs the header's first frame.
    component ShownOnly: Loader {
        property bool shown: false
        active: shown
        visible: shown
    }

    // The session's topic chip (or the invitation to choose one); only the owner's chip opens the
    // dropdown, another's goes to the topic. Team topics are greyed while the shown session is the
    // one being recorded and may not go to the cloud yet.
    component TopicBadge: TopicFilterChip {
        objectName: "sessionDetailsTopicBadge"
        topics: root.overlay ? root.overlay.topicChoices : []
        sessionOf: () => root.overlay ? root.overlay.shownSession : null
        selectedKey: root.overlay ? root.overlay.topicKey : ""
        interactive: !!root.overlay && root.overlay.topicBadgeInteractive
        compact: root.shortMeta
        // Tight, the suggestion takes the chip's place in the date line rather than a row of its own.
        suggestedTopicName: root.tight ? root.suggestedTopic : ""
        onSuggestionAccepted: root.overlay.acceptTopicSuggestion()
        onSuggestionDismissed: root.overlay.dismissTopicSuggestion()
        showCreateOptions: interactive
        canCreate: true
        canCreateFromSession: true
        canViewTopic: true
        onTopicSelected: (key) => root.overlay.selectTopicChoice(key)
        onViewTopicRequested: root.overlay.viewTopic()
        onCreateNewTopicRequested: root.overlay.createTopicForSession(false)
        onCreateTopicFromSessionRequested: root.overlay.createTopicForSession(true)
    }
}
