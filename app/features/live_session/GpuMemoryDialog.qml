import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Shown when a session start failed because the Whisper model did not fit into the graphics
// memory: use a smaller model, open the settings, dismiss, or try the large model anyway. Only a
// button closes it.
ResponsiveDialog {
    id: root
    objectName: "gpuMemoryDialog"
    property var session: AppShell.session
    readonly property var notice: session ? session.gpuMemoryNotice : ({})
    barrierDismissible: false
    // The settings dialog is opened by the window that hosts this dialog.
    signal openSettingsRequested()

    onNoticeChanged: if (notice && notice.requiredGb !== undefined) open(); else close()
    // A notice raised before this window was built still shows.
    Component.onCompleted: if (notice && notice.requiredGb !== undefined) open()

    RoziModal {
        headline: L10n.t.vramInsufficientTitle
        size: RoziModalSize.small
        closeEnabled: false
        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                objectName: "gpuMemoryMessage"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: root.notice && root.notice.requiredGb !== undefined
                      ? L10n.m.get("vramInsufficientMessage", [root.notice.requiredGb, root.notice.availableGb]) : ""
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            GpuMemoryDialogAction {
                objectName: "gpuMemoryUseRecommendedButton"
                label: L10n.t.vramInsufficientUseRecommended
                onClicked: root.session.useRecommendedWhisperModel()
            }
            GpuMemoryDialogAction {
                objectName: "gpuMemoryOpenSettingsButton"
                label: L10n.t.vramInsufficientOpenSettings
                onClicked: {
                    root.session.dismissGpuMemoryNotice()
                    root.openSettingsRequested()
                }
            }
            GpuMemoryDialogAction {
                objectName: "gpuMemoryDismissButton"
                label: L10n.t.dismiss
                onClicked: root.session.dismissGpuMemoryNotice()
            }
            RoziPrimaryButton {
                objectName: "gpuMemoryContinueAnywayButton"
                Layout.fillWidth: true
                label: L10n.t.vramInsufficientContinueAnyway
                onClicked: root.session.continueDespiteGpuMemory()
            }
        }
    }

    // A plain text button of the dialog.
    component GpuMemoryDialogAction: AbstractButton {
        id: action
        property string label
        Layout.fillWidth: true
        topPadding: 12
        bottomPadding: 12
        text: label
        Accessible.name: label
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        background: Rectangle {
            radius: 8
            color: action.hovered ? (AppFrame.dark ? "#1FFFFFFF" : "#0F000000") : "transparent"
            border.width: 1
            border.color: AppFrame.palette.roziCardBorderColor
        }
        contentItem: Text {
            text: action.label
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 14
            color: AppFrame.palette.roziTextColor
        }
    }
}
