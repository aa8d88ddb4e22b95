import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The sheet that asks in which format a document is copied or saved. Its rows come from the tab's
// model; choosing one closes the sheet first and then reports the row's format.
Popup {
    id: root
    objectName: "sessionArtifactFormatSheet"
    property var model: null
    property bool download: false
    // What the sheet is open for ("recap", "detailed-notes", "todos", "all-data").
    property string kind: ""
    readonly property var rows: model ? model.formatRows(download) : []
    signal formatChosen(string kind, bool download, string format)

    function openFor(kind, download) {
        root.kind = kind
        root.download = download
        root.open()
    }

    parent: Overlay.overlay
    modal: true
    dim: true
    width: Math.min(parent ? parent.width : 480, 480)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height : 0
    // Bound here: left to the popup, a sheet opened for the other action kept the height of its first
    // opening, and the download's four rows were cut to the copy's two.
    height: implicitHeight
    padding: 0
    background: Rectangle {
        radius: 20
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
    }
    contentItem: ColumnLayout {
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            Layout.bottomMargin: 8
            width: 40
            height: 4
            radius: 2
            color: ComponentTheme.cardBorder
        }
        // The rows stand in a list view of their own, as tall as its content: the sheet's layout
        // holds only the view, so it never reads a row freed when the sheet is opened for the other
        // action (copy or download) and its rows are made anew.
        ListView {
            objectName: "artifactFormatRows"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            model: root.rows
            delegate: ItemDelegate {
                id: rowItem
                required property var modelData
                required property int index
                objectName: "artifactFormatRow_" + modelData.format
                Accessible.name: modelData.title
                focusPolicy: Qt.StrongFocus
                width: parent ? parent.width : 0
                implicitHeight: 52
                leftPadding: 20
                rightPadding: 20
                background: Rectangle {
                    color: rowItem.hovered ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
                    border.width: rowItem.visualFocus ? 2 : 0
                    border.color: ComponentTheme.focusAccent
                }
                contentItem: RowLayout {
                    spacing: 12
                    Text {
                        objectName: rowItem.modelData.iconKey
                        text: rowItem.modelData.format === "text" ? "\uE09E" : "\uE0CC"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.onSurfaceVariant
                    }
                    Text {
                        Layout.fillWidth: true
                        text: rowItem.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: ComponentTheme.text
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    visible: rowItem.index > 0
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 1
                    color: ComponentTheme.cardBorder
                }
                onClicked: {
                    const kind = root.kind
                    const download = root.download
                    const format = rowItem.modelData.format
                    root.close()
                    root.formatChosen(kind, download, format)
                }
            }
        }
        Item { Layout.preferredHeight: 32 }
    }
}
