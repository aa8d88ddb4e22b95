import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The one-time team topics notice over the dashboard. Every way of closing it (OK, the close
// control, Escape, a press outside) acknowledges it; the model withdraws it when a session starts
// or the account changes.
Item {
    id: root
    // Whether the dashboard is the top page of the window.
    property bool dashboardOnTop: true

    TeamTopicBuildNoticeModel {
        id: model
        dashboardOnTop: root.dashboardOnTop
        onOpenChanged: open ? dialog.open() : dialog.close()
    }
    Component.onCompleted: if (model.open) dialog.open()

    ResponsiveDialog {
        id: dialog
        objectName: "teamTopicBuildNotice"
        parent: Overlay.overlay
        z: 10
        onClosed: model.dismiss()
        RoziModal {
            headline: L10n.t.teamTopicBuildNoticeTitle
            onDismissed: model.dismiss()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.teamTopicBuildNoticeBody
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    RoziPrimaryButton {
                        objectName: "team-topic-build-notice-ok"
                        label: L10n.t.ok
                        onClicked: model.dismiss()
                    }
                }
            }
        }
    }
}
