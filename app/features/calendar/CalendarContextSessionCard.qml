import QtQuick
import QtQuick.Layouts
import Rozi

// A session's "Calendar Context" card: the meeting the session was matched to, its date, time and
// attendee count, and the switch that keeps the context out of later prompts. Holds no state: the
// caller gives the texts and the switch value and is told of every change.
Rectangle {
    id: root
    property string title
    property string details
    property bool contextEnabled: false
    property bool canEdit: true
    // A thin-bordered surface (narrow layouts) or the standard card.
    property bool bordered: false
    signal enabledToggled(bool value)
    signal helpRequested()

    implicitHeight: column.implicitHeight + 40
    radius: 12
    color: root.bordered ? ComponentTheme.surface : ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.cardBorder

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: L10n.t.calendarContextSessionTitle
                textFormat: Text.PlainText
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 16
                font.weight: 600
                color: ComponentTheme.text
                wrapMode: Text.Wrap
            }
            HelpLinkButton {
                objectName: "calendarContextHelp"
                helpTooltip: L10n.t.learnMoreAboutCalendarContext
                onClicked: root.helpRequested()
            }
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.calendarContextCardDescription
            textFormat: Text.PlainText
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
            wrapMode: Text.Wrap
        }
        // The inner box; a tap anywhere on it turns the switch over for the session's owner.
        Rectangle {
            id: interior
            objectName: "calendarContextInterior"
            Layout.fillWidth: true
            Layout.topMargin: 8
            implicitHeight: interiorRow.implicitHeight + 24
            radius: 10
            color: ComponentTheme.surfaceContainerHighest
            border.width: 1
            border.color: Qt.rgba(ComponentTheme.cardBorder.r, ComponentTheme.cardBorder.g, ComponentTheme.cardBorder.b, 0.6)
            MouseArea {
                objectName: "calendarContextInteriorTap"
                anchors.fill: parent
                z: -1
                enabled: root.canEdit
                cursorShape: RoziStyle.clickCursor(root.canEdit)
                onClicked: root.enabledToggled(!root.contextEnabled)
            }
            RowLayout {
                id: interiorRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 14; rightMargin: 10 }
                spacing: 12
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "\uE063"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.textSecondary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "calendarContextTitle"
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "calendarContextDetails"
                        Layout.fillWidth: true
                        text: root.details
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.fontFamily
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
                RoziSwitch {
                    objectName: "calendarContextSwitch"
                    value: root.contextEnabled
                    interactive: root.canEdit
                    Accessible.name: L10n.t.calendarContextSessionTitle
                    onToggled: function(value) { if (root.canEdit) root.enabledToggled(value) }
                }
            }
        }
    }
}
