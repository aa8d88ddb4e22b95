import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One entry of the planned-sessions panel and the week page: a plan alone or a calendar event (with
// its plan), with its time line, "Prep", start, remove and topic chip. A tap on the card opens the
// editor. Everything it shows and does comes from the section's model.
Item {
    id: root
    // The entry as the section's model gives it.
    property var card: ({key: "", title: "", timeLine: "", linked: false, readyToStart: false, prepped: false,
                         isEvent: false, saveAudio: false, planId: "", timeMs: null, prepKey: "", startKey: "",
                         removeKey: "", editTimeKey: "", dismissKey: "", canEditTime: false, canRemove: false,
                         topicKey: ""})
    property var section
    property bool busy: false
    readonly property bool wideCard: width > 640
    signal removeRequested(var card)
    signal editTimeRequested(var card)

    objectName: card.dismissKey.length > 0 ? card.dismissKey : card.key + "-row"
    implicitHeight: body.implicitHeight + 12

    // Swiping a plan's card from the end edge towards the start uncovers the delete.
    Rectangle {
        visible: body.x < 0
        width: parent.width
        height: body.height
        radius: 12
        color: ComponentTheme.errorRed
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "\uE18E"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 28
            color: "white"
        }
    }

    Rectangle {
        id: body
        objectName: root.card.key
        width: parent.width
        implicitHeight: content.implicitHeight + 24
        height: implicitHeight
        radius: 8
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        Behavior on x { enabled: !swipe.active; NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }

        DragHandler {
            id: swipe
            enabled: root.card.dismissKey.length > 0
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            property real startX: 0
            onActiveChanged: {
                if (active) return
                if (body.x < -root.width * 0.4) root.removeRequested(root.card)
                body.x = 0
            }
            onTranslationChanged: if (active) body.x = Math.min(0, translation.x)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (root.section) root.section.edit(root.card.key)
        }

        GridLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            columns: root.wideCard ? 3 : 1
            columnSpacing: 8
            rowSpacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Text {
                        text: root.card.saveAudio ? "\uE13C" : "\uE0CC"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.icon
                    }
                    Label {
                        Layout.fillWidth: true
                        text: root.card.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        font.pixelSize: 15
                        color: ComponentTheme.text
                    }
                }
                // The time line; a plan's own time opens the time dialog.
                AbstractButton {
                    id: timeLine
                    objectName: root.card.canEditTime ? root.card.editTimeKey : ""
                    Layout.leftMargin: 26
                    Layout.fillWidth: true
                    enabled: root.card.canEditTime
                    Accessible.name: root.card.prepped ? root.card.timeLine + ", " + L10n.t.plannedPrepped : root.card.timeLine
                    implicitHeight: timeRow.implicitHeight + 4
                    onClicked: root.editTimeRequested(root.card)
                    background: Rectangle { radius: 6; color: timeLine.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent" }
                    contentItem: RowLayout {
                        id: timeRow
                        spacing: 6
                        Text {
                            text: root.card.linked ? "\uE063" : "\uE087"
                            textFormat: Text.PlainText
                            opacity: root.card.linked ? 0.6 : 1
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Label {
                            Layout.fillWidth: !root.card.prepped
                            text: root.card.timeLine
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Label {
                            visible: root.card.prepped
                            Layout.fillWidth: true
                            text: "• " + L10n.t.plannedPrepped
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.dark ? "#FDBA74" : "#C05410"
                        }
                    }
                }
            }

            // The topic chip (the chip at the start, the buttons at the end on a narrow card).
            StartEndLine {
                Layout.fillWidth: !root.wideCard
                Layout.preferredWidth: root.wideCard ? implicitWidth : -1
                layoutDirection: root.LayoutMirroring.enabled ? Qt.RightToLeft : Qt.LeftToRight
                CustomDropdown {
                    objectName: "planned-topic-" + root.card.key
                    visible: !!root.section && root.section.topicChoices.length > 0
                    implicitWidth: 180
                    items: root.section ? root.section.topicChoices : []
                    value: items.find(t => t.key === root.card.topicKey)
                    itemLabel: item => item ? item.name : L10n.t.noTopic
                    onActivated: item => root.section.assignTopic(root.card.key, item.key)
                }
                RowLayout {
                    spacing: 8
                    Button {
                        objectName: root.card.prepKey
                        implicitHeight: 36
                        text: L10n.t.plannedPrep
                        onClicked: if (root.section) root.section.edit(root.card.key)
                    }
                    Button {
                        id: startButton
                        readonly property bool ready: root.card.readyToStart
                        objectName: root.card.startKey
                        // Dimmed while another session runs, but still answering with the panel's warning.
                        opacity: root.busy ? 0.45 : 1
                        implicitHeight: 36
                        Accessible.name: L10n.m.get("plannedStartSemantics", [root.card.title])
                        contentItem: Text {
                            text: L10n.t.plannedStart
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: startButton.ready ? "white" : ComponentTheme.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitWidth: 72
                            radius: 8
                            color: startButton.ready ? (startButton.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill)
                                                     : (startButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground)
                            border.width: startButton.ready ? 0 : 1
                            border.color: ComponentTheme.secondaryBorder
                        }
                        onClicked: if (root.section) root.section.start(root.card.key)
                    }
                    Button {
                        objectName: root.card.removeKey
                        visible: root.card.canRemove
                        implicitWidth: 36
                        implicitHeight: 36
                        padding: 0
                        Accessible.name: L10n.m.get("plannedDeleteSemantics", [root.card.title])
                        ToolTip.visible: hovered
                        ToolTip.text: L10n.t.delete
                        contentItem: Text {
                            text: "\uE18E"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: root.removeRequested(root.card)
                    }
                }
            }
        }
    }
}
