import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The top of the topic details screen: narrow, a banner with the back button, the name, the
// description and the metadata line above the pill tabs; medium, the same beside the topic's icon
// with the segmented tabs below; wide, the segmented tabs alone (the topics page lists the topic).
ColumnLayout {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    property TopicDetailsOverlayState screen
    readonly property bool narrow: screen && screen.layout === "narrow"
    readonly property bool wide: screen && screen.layout === "wide"
    readonly property var topic: screen ? screen.topic : ({})
    readonly property bool canInvite: !!screen && screen.canInvite
    readonly property bool ownShared: !!screen && !root.topic.isShared && !root.topic.isTeam && screen.outgoingShareCount >= 1
    spacing: 0

    Rectangle {
        objectName: "topicDetailsBanner"
        visible: !root.wide
        Layout.fillWidth: true
        implicitHeight: titleRow.implicitHeight + 24
        clip: true
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: root.narrow ? ComponentTheme.background : "transparent" }
            GradientStop { position: 1.0; color: root.narrow ? root.alpha(root.topic.color || "#2b2724", ComponentTheme.dark ? 0.25 : 0.15) : "transparent" }
        }
        Text {
            visible: root.narrow && text.length > 0
            anchors.right: parent.right
            anchors.rightMargin: 16
            y: parent.height - height + 20
            text: root.topic.iconText || ""
            textFormat: Text.PlainText
            font.family: root.topic.iconIsEmoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
            font.pixelSize: 84
            color: root.topic.color || "#2b2724"
            opacity: root.topic.iconIsEmoji ? 0.4 : 0.55
        }
        RowLayout {
            id: titleRow
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            spacing: 12
            ToolbarIconButton {
                objectName: "topicDetailsBack"
                Layout.alignment: Qt.AlignTop
                iconText: "\uE048"
                tooltip: L10n.t.close
                onClicked: if (root.screen) root.screen.close()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 8
                    Text {
                        objectName: "topicDetailsIcon"
                        visible: !root.narrow && text.length > 0
                        text: root.topic.iconText || ""
                        textFormat: Text.PlainText
                        font.family: root.topic.iconIsEmoji ? ComponentTheme.emojiFontFamily : ComponentTheme.iconFontFamily
                        font.pixelSize: 26
                        color: (ComponentTheme.dark ? root.topic.darkColor : root.topic.color) || ComponentTheme.text
                    }
                    Text {
                        objectName: "topicDetailsName"
                        Layout.fillWidth: true
                        text: root.topic.name || ""
                        textFormat: Text.PlainText
                        font.pixelSize: root.narrow ? 20 : 24
                        font.weight: Font.DemiBold
                        maximumLineCount: root.narrow ? 1 : 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                }
                Text {
                    objectName: "topicDetailsDescription"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.topic.description || ""
                    textFormat: Text.PlainText
                    font.pixelSize: root.narrow ? 13 : 14
                    maximumLineCount: root.narrow ? 1 : 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "topicDetailsMetadata"
                    Layout.fillWidth: true
                    text: root.topic.metadata || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    color: ComponentTheme.textSecondary
                }
            }
            // Each badge and button is made only while it shows.
            Shown { when: !!root.topic.isShared; sourceComponent: SharedChip {} }
            Shown { when: !!root.topic.isTeam; sourceComponent: TeamBadge {} }
            // An own topic: the narrow banner's "Shared" badge and actions menu, the medium bar's invite button.
            Shown { when: root.narrow && root.ownShared; sourceComponent: OutgoingShareBadge { compact: true } }
            Shown {
                Layout.alignment: Qt.AlignTop
                when: root.narrow && root.canInvite
                sourceComponent: ToolbarActionButton {
                    objectName: "topic-details-mobile-actions"
                    compact: true
                    iconText: "\uE0B7"
                    tooltip: L10n.t.inviteToTopic
                    menuItems: [{ id: "invite", label: L10n.t.inviteToTopic, icon: "\uE1A2" }]
                    onMenuSelected: id => { if (id === "invite" && root.screen) root.screen.invite() }
                }
            }
            Shown { Layout.alignment: Qt.AlignTop; when: !root.narrow && root.canInvite; sourceComponent: InviteButton {} }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: root.wide ? 12 : 0
        Layout.bottomMargin: 8
        spacing: 8
        Flickable {
            Layout.fillWidth: !root.narrow ? false : true
            Layout.preferredWidth: tabBar.width
            Layout.preferredHeight: tabBar.height
            contentWidth: tabBar.width
            clip: true
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            Rectangle {
                id: tabBar
                objectName: "topicDetailsTabBar"
                width: tabRow.implicitWidth + 8
                height: tabRow.implicitHeight + 8
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: ComponentTheme.cardBorder
                Row {
                    id: tabRow
                    x: 4; y: 4
                    spacing: 2
                    Repeater {
                        model: root.screen ? root.screen.tabs : []
                        delegate: Rectangle {
                            required property string modelData
                            required property int index
                            readonly property bool selected: root.screen && root.screen.currentTab === modelData
                            objectName: "topicTab_" + modelData
                            width: label.implicitWidth + 32
                            height: label.implicitHeight + 12
                            radius: 6
                            color: selected ? (ComponentTheme.dark ? "#3a3a3a" : "#ffffff") : "transparent"
                            // A reader's tab; Tab reaches it and Space or Enter shows it.
                            activeFocusOnTab: true
                            Accessible.role: Accessible.PageTab
                            Accessible.name: label.text
                            Accessible.selected: selected
                            Accessible.focusable: true
                            Accessible.onPressAction: root.screen.selectTab(modelData)
                            Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.screen.selectTab(modelData) }
                            Keys.onReturnPressed: root.screen.selectTab(modelData)
                            Keys.onEnterPressed: root.screen.selectTab(modelData)
                            border.width: activeFocus ? 2 : 0
                            border.color: ComponentTheme.focusAccent
                            Text {
                                id: label
                                anchors.centerIn: parent
                                text: root.screen ? root.screen.tabLabels[index] || "" : ""
                                textFormat: Text.PlainText
                                font.pixelSize: root.narrow ? 12 : 14
                                font.weight: Font.Medium
                                color: parent.selected ? ComponentTheme.text : ComponentTheme.textSecondary
                            }
                            TapHandler { onTapped: root.screen.selectTab(modelData) }
                        }
                    }
                }
            }
        }
        Item { Layout.fillWidth: true; visible: !root.narrow }
        Shown { when: root.wide && !!root.topic.isShared; sourceComponent: SharedChip {} }
        Shown { when: root.wide && !!root.topic.isTeam; sourceComponent: TeamBadge {} }
        Shown {
            when: !root.narrow && !root.wide && root.ownShared
            sourceComponent: OutgoingShareBadge { objectName: "topicDetailsOutgoingShareBadgeMedium" }
        }
        // Wide: how many people the own topic is shared with, then the invite button.
        Shown {
            when: root.wide && root.ownShared
            sourceComponent: Rectangle {
                objectName: "topicDetailsShareCountChip"
                implicitWidth: shareCountRow.implicitWidth + 20
                implicitHeight: 26
                radius: 13
                color: root.alpha("#3b82f6", 0.15)
                Row {
                    id: shareCountRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text { text: "\uE1A4"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 13; color: "#3b82f6"; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                    Text { text: root.screen ? root.screen.outgoingShareText : ""; font.pixelSize: 12; color: "#3b82f6"; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                }
            }
        }
        Shown { when: root.wide && root.canInvite; sourceComponent: InviteButton { objectName: "topicDetailsInviteWide" } }
    }

    // A piece of the header made only while `when` holds (and taking no room otherwise).
    component Shown: Loader {
        property bool when: false
        active: when
        visible: when
    }

    component InviteButton: ToolbarActionButton {
        objectName: "topicDetailsInvite"
        iconText: "\uE1A2"
        label: L10n.t.inviteToTopic
        tooltip: L10n.t.inviteToTopic
        onPressed: if (root.screen) root.screen.invite()
    }

    // An own topic shared with at least one person.
    component OutgoingShareBadge: Rectangle {
        id: badge
        property bool compact: false
        objectName: "topicDetailsOutgoingShareBadge"
        implicitWidth: outgoingRow.implicitWidth + (badge.compact ? 12 : 16)
        implicitHeight: badge.compact ? 22 : 26
        radius: badge.compact ? 6 : 8
        color: root.alpha("#3b82f6", 0.15)
        Row {
            id: outgoingRow
            anchors.centerIn: parent
            spacing: 4
            Text { text: "\uE1A4"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: badge.compact ? 12 : 14; color: "#3b82f6"; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
            Text { text: L10n.t.sharedViewOnlyLead; font.pixelSize: badge.compact ? 10 : 13; color: "#3b82f6"; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
        }
    }

    // A team topic's badge: who can see it; a tap opens the topic's settings at its people. The
    // actions menu follows when there is a "People" or "Delete" to offer.
    component TeamBadge: RowLayout {
        spacing: 8
        SharedTopicBadge {
            interactive: true
            restricted: !!root.topic.teamRestricted
            onTapped: if (root.screen) root.screen.showPeopleSettings()
        }
        ToolbarActionButton {
            objectName: "topic-details-team-actions"
            visible: !!root.topic.teamRestricted || !!root.topic.teamCanDelete
            compact: true
            iconText: "\uE0B7"
            tooltip: L10n.t.more
            menuItems: (root.topic.teamRestricted ? [{ id: "people", label: L10n.t.sharedTopicPeople, icon: "\uE1A4" }] : [])
                       .concat(root.topic.teamCanDelete ? [{ id: "delete_topic", label: L10n.t.delete, icon: "\uE18E" }] : [])
            onMenuSelected: id => {
                if (!root.screen) return
                if (id === "people") root.screen.showPeopleSettings()
                else if (id === "delete_topic") root.screen.confirmDeleteTopic()
            }
        }
    }

    component SharedChip: Rectangle {
        objectName: "topicDetailsSharedChip"
        implicitWidth: sharedText.implicitWidth + 20
        implicitHeight: 26
        radius: 13
        color: root.alpha("#3b82f6", 0.15)
        Text {
            id: sharedText
            anchors.centerIn: parent
            text: root.topic.sharedBy || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#3b82f6"
        }
    }
}
