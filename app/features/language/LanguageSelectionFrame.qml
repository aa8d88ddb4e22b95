import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The frame both language screens share: a heading (with an optional lead-in line), a search field
// and the list of language cards, at most 520 by 660, anchored to the top, compact below 700 high.
// The heading, search field and list fade in one after another.
Rectangle {
    id: root
    color: AppFrame.palette.background
    property alias model: languages
    property string leadIn
    property string heading
    readonly property bool compact: height < 700

    LanguageSelectionModel { id: languages }

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.topMargin: root.compact ? 24 : 48
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(520, root.width - 32)
        height: Math.min(660, root.height - anchors.topMargin)
        spacing: 0

        FadeIn {
            Layout.fillWidth: true
            Layout.preferredHeight: headingColumn.implicitHeight
            delayMs: 0
            ColumnLayout {
                id: headingColumn
                width: parent.width
                spacing: 6
                Text {
                    objectName: "languageScreenLeadIn"
                    Layout.fillWidth: true
                    visible: root.leadIn.length > 0
                    text: root.leadIn
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: root.compact ? 16 : 17
                    color: ComponentTheme.textSecondary
                }
                Text {
                    objectName: "languageScreenHeading"
                    Layout.fillWidth: true
                    text: root.heading
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: root.compact ? 22 : 25
                    color: ComponentTheme.text
                }
            }
        }
        Item { Layout.preferredHeight: root.compact ? 12 : 16 }
        FadeIn {
            Layout.fillWidth: true
            Layout.preferredHeight: search.implicitHeight
            delayMs: 90
            RoziTextField {
                id: search
                objectName: "languageSearch"
                width: parent.width
                hintText: L10n.t.searchLanguagesHint
                iconText: "\uE151"
                onEdited: function(text) { languages.query = text }
            }
        }
        Item { Layout.preferredHeight: 12 }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            opacity: listFade.opacity
            FadeInController {
                id: listFade
                delayMs: 180
                durationMs: 450
                offsetY: 0
            }
            Text {
                objectName: "noLanguagesFound"
                anchors.centerIn: parent
                visible: languages.rows.length === 0
                text: L10n.t.noLanguagesFound
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
            ListView {
                id: list
                objectName: "languageList"
                anchors.fill: parent
                visible: languages.rows.length > 0
                clip: true
                spacing: 8
                topMargin: 14
                bottomMargin: 14
                model: languages.rows
                delegate: LanguageCard {
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    code: modelData.code
                    nativeName: modelData.nativeName
                    englishName: modelData.englishName
                    flagSource: modelData.icon
                    isSuggested: modelData.suggested
                    autofocusCard: index === 0 && languages.query.length === 0
                    enabled: !languages.selecting
                    onChosen: function(code) { languages.select(code) }
                    // The first ten rows pop in one after another while the query is empty.
                    transform: Scale {
                        origin.x: width / 2
                        origin.y: height / 2
                        xScale: pop.value
                        yScale: pop.value
                    }
                    FadeInController {
                        id: pop
                        readonly property real value: modelData.popIndex < 0 ? 1 : opacity
                        delayMs: Math.max(0, modelData.popIndex) * 60
                        durationMs: 400
                        offsetY: 0
                    }
                }
            }
            // The list fades out at its top (5 %) and bottom (6 %) edges.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: parent.height * 0.05
                gradient: Gradient {
                    GradientStop { position: 0; color: root.color }
                    GradientStop { position: 1; color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0) }
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.height * 0.06
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0) }
                    GradientStop { position: 1; color: root.color }
                }
            }
        }
    }
}
