import QtQuick
import Rozi

// The icon at the start of a stored session's tile: a play mark for a session with a recording,
// else a document; a shared session carries a blue share badge beyond its bottom-right corner and a
// recording copied to iCloud the iCloud corner badge. The badges overhang the icon unclipped.
Item {
    id: root
    objectName: "sessionIcon"
    property bool hasAudio: false
    property bool isShared: false
    // The session map, for the iCloud badge.
    property var session: ({})
    width: 20
    height: 20

    Text {
        anchors.centerIn: parent
        text: root.hasAudio ? "\ue13c" : "\ue0cc"  // play, file-text
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 20
        color: ComponentTheme.icon
    }

    Rectangle {
        objectName: "sessionSharedBadge"
        visible: root.isShared
        width: 12 + 3
        height: width
        radius: width / 2
        x: root.width + 4 - width
        y: root.height + 4 - height
        color: "#2563EB"
        border.width: 1.5
        border.color: ComponentTheme.card
        Text {
            anchors.centerIn: parent
            text: "\ue156"  // share-2
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 8
            color: "white"
        }
    }

    ICloudSyncedCornerBadge { session: root.session }
}
