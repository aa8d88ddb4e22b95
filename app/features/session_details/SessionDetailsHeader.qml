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
                BusyIndicator {
                    visible: !!root.overlay && root.overlay.isHeaderProcessing
                    running: visible
                    implicitWidth: 16
                    implicitHeight: 16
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
                Layout.leftMargin: root.withBackButton && !root.compact ? 32 : 0
                implicitHeight: Math.max(duration.implicitHeight, compactBadge.visible ? compactBadge.implicitHeight : 0)
                readonly property string date: root.overlay ? (root.compact ? root.overlay.headerDateCompact : root.overlay.headerDate) : ""
                Row {
                    Text {
                        objectName: "sessionDetailsDate"
                        visible: meta.date !== ""
                        // Shrinks (with an ellipsis) before the duration does.
                        width: Math.min(implicitWidth, Math.max(0, meta.width - dot.implicitWidth - duration.implicitWidth
                                                                - (compactBadge.visible ? compactBadge.implicitWidth + 8 : 0)))
                        text: meta.date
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
                        font.pixelSize: 13
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Text {
                        id: duration
                        objectName: "sessionDetailsDuration"
                        text: root.overlay ? (root.compact ? root.overlay.headerDurationCompact : root.overlay.headerDuration) : ""
                        wrapMode: Text.NoWrap
                        font.pixelSize: 13
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Item { visible: compactBadge.visible; width: 8; height: 1 }
                    TopicBadge { id: compactBadge; visible: root.compact && badgeShown }
                }
            }
        }

        TopicSuggestionChip {
            objectName: "sessionDetailsTopicSuggestion"
            Layout.alignment: Qt.AlignTop
            visible: !root.compact && topicName !== ""
            topicName: root.overlay ? root.overlay.topicSuggestionName : ""
            onAccepted: root.overlay.acceptTopicSuggestion()
            onDismissed: root.overlay.dismissTopicSuggestion()
        }
        TopicBadge {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            Layout.rightMargin: 4
            visible: !root.compact && badgeShown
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
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            color: ComponentTheme.onSurfaceVariant
        }
    }

    // The session's topic chip (or the invitation to choose one); only the owner's chip opens the
    // dropdown, another's goes to the topic.
    component TopicBadge: TopicFilterChip {
        objectName: "sessionDetailsTopicBadge"
        readonly property bool badgeShown: !!root.overlay && root.overlay.hasTopicBadge
        topics: root.overlay ? root.overlay.topicChoices : []
        selectedKey: root.overlay ? root.overlay.topicKey : ""
        interactive: !!root.overlay && root.overlay.topicBadgeInteractive
        compact: root.compact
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
