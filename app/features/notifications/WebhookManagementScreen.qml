import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The user's webhooks: loading, error with Retry, the list (or the empty state) under the
// cloud-sync banner while sync is off; create, edit, test and delete through the registered
// webhook controller, with the form, secret, confirmation, progress and result dialogs.
Item {
    id: root
    objectName: "webhookManagementScreen"
    signal back()
    WebhookManagementModel { id: model }
    readonly property var controller: model.controller

    Connections {
        target: root.controller
        function onSecretReady(url, secret) { secretDialog.show(url, secret) }
        function onTestStarted() { testProgress.open() }
        function onTestEnded() { testProgress.close() }
        function onTestResult(success, statusLine, response, error) {
            testResult.success = success
            testResult.statusLine = statusLine
            testResult.response = response
            testResult.error = error
            testResult.open()
        }
    }

    Rectangle { anchors.fill: parent; color: ComponentTheme.background }

    // Title bar: back, the centred title, help and create.
    Item {
        id: titleBar
        width: parent.width
        height: 56
        MiniIconButton {
            objectName: "webhooksBack"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconText: "\uE048"
            tooltip: L10n.t.back
            onClicked: root.back()
        }
        Text {
            anchors.centerIn: parent
            text: L10n.t.webhooks
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.bold: true
            color: ComponentTheme.text
        }
        RowLayout {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            MiniIconButton {
                objectName: "webhooksHelp"
                iconText: "\uE082"
                tooltip: L10n.t.learnMoreAboutWebhooks
                onClicked: root.controller.openHelp()
            }
            MiniIconButton {
                objectName: "webhooksCreate"
                iconText: "\uE13D"
                tooltip: L10n.t.createWebhook
                onClicked: form.openFor("", "", "", [])
            }
        }
    }

    Item {
        id: body
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property string mode: root.controller.isLoading ? "loading"
                                      : root.controller.errorMessage !== "" ? "error"
                                      : root.controller.webhooks.length > 0 ? "list" : "empty"

        BusyIndicator {
            objectName: "webhooksLoading"
            anchors.centerIn: parent
            visible: body.mode === "loading"
            running: visible
        }

        ColumnLayout {
            objectName: "webhooksError"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            visible: body.mode === "error"
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "\uE077"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 40
                color: ComponentTheme.errorRed
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: L10n.t.error
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                color: ComponentTheme.text
            }
            Text {
                objectName: "webhooksErrorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.controller.errorMessage
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            Button {
                objectName: "webhooksRetry"
                Layout.alignment: Qt.AlignHCenter
                text: L10n.t.retry
                onClicked: root.controller.retry()
            }
        }

        ColumnLayout {
            anchors.fill: parent
            visible: body.mode === "list" || body.mode === "empty"
            spacing: 0

            // Cloud sync is off: webhooks do not fire until it is on again.
            Rectangle {
                objectName: "webhooksCloudSyncBanner"
                visible: !root.controller.cloudSyncEnabled
                Layout.fillWidth: true
                Layout.margins: 16
                implicitHeight: bannerRow.implicitHeight + 24
                radius: 8
                color: ComponentTheme.surfaceContainerHighest
                border.width: 1
                border.color: ComponentTheme.cardBorder
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Text {
                        text: "\uE193"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 20
                        color: ComponentTheme.errorRed
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.webhooksCloudSyncDisabledTitle
                            textFormat: Text.PlainText
                            font.bold: true
                            font.pixelSize: 14
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.webhooksCloudSyncDisabledMessage
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                    }
                    Button {
                        objectName: "webhooksEnableCloudSync"
                        enabled: !root.controller.cloudSyncChanging
                        text: root.controller.cloudSyncChanging ? "" : L10n.t.enable
                        onClicked: root.controller.enableCloudSync()
                        BusyIndicator {
                            anchors.centerIn: parent
                            width: 18; height: 18
                            visible: root.controller.cloudSyncChanging
                            running: visible
                        }
                    }
                }
            }

            ListView {
                id: list
                objectName: "webhooksList"
                visible: body.mode === "list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                model: root.controller.webhooks
                // Pulling the list down reloads it.
                onDragEnded: if (contentY < -64) root.controller.reload()
                header: Item { height: 8 }
                delegate: Rectangle {
                    id: item
                    required property var modelData
                    required property int index
                    objectName: "webhookRow-" + index
                    x: 16
                    width: list.width - 32
                    implicitHeight: itemColumn.implicitHeight + 24
                    radius: 8
                    color: ComponentTheme.card
                    border.width: 1
                    border.color: ComponentTheme.cardBorder
                    MouseArea {
                        anchors.fill: parent
                        onClicked: form.openFor(item.modelData.id, item.modelData.name, item.modelData.url, item.modelData.events)
                    }
                    ColumnLayout {
                        id: itemColumn
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Rectangle {
                                width: 10; height: 10; radius: 5
                                color: item.modelData.enabled ? "#16A34A" : ComponentTheme.outline
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    elide: Text.ElideRight
                                    text: item.modelData.displayName
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    font.pixelSize: 14
                                    color: ComponentTheme.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: item.modelData.name !== ""
                                    elide: Text.ElideRight
                                    text: item.modelData.url
                                    textFormat: Text.PlainText
                                    font.pixelSize: 12
                                    color: ComponentTheme.textSecondary
                                }
                            }
                            MiniIconButton {
                                objectName: "webhookTest-" + item.index
                                iconText: "\uE1B4"
                                tooltip: L10n.t.testWebhook
                                onClicked: root.controller.test(item.modelData.id)
                            }
                            MiniIconButton {
                                objectName: "webhookDelete-" + item.index
                                iconText: "\uE18E"
                                tooltip: L10n.t.deleteWebhookTooltip
                                onClicked: {
                                    confirmDelete.webhookId = item.modelData.id
                                    confirmDelete.open()
                                }
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: item.modelData.events
                                delegate: Rectangle {
                                    required property string modelData
                                    width: chip.implicitWidth + 16
                                    height: chip.implicitHeight + 6
                                    radius: height / 2
                                    color: ComponentTheme.surfaceContainerHighest
                                    Text {
                                        id: chip
                                        anchors.centerIn: parent
                                        text: parent.modelData
                                        textFormat: Text.PlainText
                                        font.pixelSize: 11
                                        color: ComponentTheme.text
                                    }
                                }
                            }
                        }
                        Text {
                            text: L10n.t.webhookCreated + " " + item.modelData.created
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "webhooksEmpty"
                visible: body.mode === "empty"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12
                Item { Layout.fillHeight: true }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "\uE102"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 48
                    color: ComponentTheme.textSecondary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: L10n.t.noWebhooksYet
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.bold: true
                    color: ComponentTheme.text
                }
                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: L10n.t.noWebhooksDescription
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                Button {
                    objectName: "webhooksEmptyCreate"
                    Layout.alignment: Qt.AlignHCenter
                    text: "\uE13D  " + L10n.t.createWebhook
                    onClicked: form.openFor("", "", "", [])
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    WebhookFormDialog {
        id: form
        controller: root.controller
        onSaved: function(webhookId, name, url, events) { root.controller.save(webhookId, name, url, events) }
    }
    WebhookSecretDialog {
        id: secretDialog
        controller: root.controller
    }

    ResponsiveDialog {
        id: confirmDelete
        objectName: "webhookDeleteDialog"
        parent: Overlay.overlay
        property string webhookId: ""
        ColumnLayout {
            width: parent.width
            spacing: 12
            Text {
                Layout.margins: 24
                Layout.bottomMargin: 0
                text: L10n.t.deleteWebhook
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                wrapMode: Text.Wrap
                text: L10n.t.deleteWebhookConfirmation
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "webhookDeleteCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: confirmDelete.close()
                }
                Button {
                    objectName: "webhookDeleteConfirm"
                    text: L10n.t.delete
                    palette.buttonText: ComponentTheme.errorRed
                    onClicked: {
                        confirmDelete.close()
                        root.controller.remove(confirmDelete.webhookId)
                    }
                }
            }
        }
    }

    // The test runs: it cannot be dismissed.
    ResponsiveDialog {
        id: testProgress
        objectName: "webhookTestProgress"
        parent: Overlay.overlay
        barrierDismissible: false
        RowLayout {
            width: parent.width
            spacing: 12
            BusyIndicator { Layout.margins: 16; running: testProgress.visible }
            Text {
                text: L10n.t.testingWebhook
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
        }
    }

    ResponsiveDialog {
        id: testResult
        objectName: "webhookTestResult"
        parent: Overlay.overlay
        property bool success: false
        property string statusLine: ""
        property string response: ""
        property string error: ""
        ColumnLayout {
            width: parent.width
            spacing: 8
            Text {
                Layout.margins: 24
                Layout.bottomMargin: 4
                text: testResult.success ? L10n.t.webhookTestSuccessful : L10n.t.webhookTestFailed
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ComponentTheme.text
            }
            Text {
                Layout.leftMargin: 24
                text: testResult.statusLine
                textFormat: Text.PlainText
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: testResult.response !== ""
                wrapMode: Text.Wrap
                text: L10n.t.webhookResponse + ": " + testResult.response
                textFormat: Text.PlainText
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: testResult.error !== ""
                wrapMode: Text.Wrap
                text: L10n.t.error + ": " + testResult.error
                textFormat: Text.PlainText
                color: ComponentTheme.errorRed
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "webhookTestResultOk"
                    text: L10n.t.ok
                    onClicked: testResult.close()
                }
            }
        }
    }
}
