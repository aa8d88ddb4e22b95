import QtQuick
import Rozi

// The small "copied to iCloud" mark of a session's icon: a round blue badge with a white cloud and
// a thin ring in the colour of the card behind it. Declared inside the icon, it overhangs the
// icon's top-right corner; it shows only for a session with an iCloud copy.
Rectangle {
    id: root
    objectName: "iCloudSyncedCornerBadge"
    property var session: ({})
    property bool synced: SessionAudio.isSyncedToICloud(session)
    property color ringColor: ComponentTheme.card
    property real size: 16

    visible: synced
    width: size
    height: size
    radius: size / 2
    anchors.top: parent ? parent.top : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.topMargin: -size / 3
    anchors.rightMargin: -size / 3
    color: ComponentTheme.dark ? "#3B82F6" : "#2563EB"
    border.width: 1.5
    border.color: root.ringColor

    Text {
        anchors.centerIn: parent
        text: "\uE088"  // cloud
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: root.size * 0.6
        color: "white"
    }
}
