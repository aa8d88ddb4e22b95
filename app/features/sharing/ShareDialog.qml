import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The share sheet of one session or topic: e-mail invitation, single-use link, or (sessions) a
// public link with its scope and expiry. Thin over ShareDialogModel; every operation and text is
// the share controller's. A bottom sheet at every window size.
ResponsiveDialog {
    id: root
    objectName: "shareDialog"
    adaptive: true
    sheetAlways: true
    parent: Overlay.overlay
    property alias itemType: model.itemType
    property alias itemId: model.itemId
    property alias title: model.title
    property alias publicOnly: model.publicOnly
    readonly property alias model: model

    function openFor(type, id, itemTitle, onlyPublic) {
        model.itemType = type
        model.itemId = id
        model.title = itemTitle || ""
        model.publicOnly = !!onlyPublic
        model.open()
        open()
    }
    onClosed: model.closed()

    ShareDialogModel {
        id: model
        onCloseRequested: root.close()
    }

    readonly property var segmentLabels: ({
        "email": L10n.t.shareEmailSegment, "link": L10n.t.shareInviteLinkSegment, "public": L10n.t.publicShareSegment
    })
    // mail, link, share
    readonly property var segmentIcons: ({ "email": "\uE10F", "link": "\uE102", "public": "\uE155" })
    readonly property var scopeRows: [
        { label: L10n.t.publicShareRecap, key: "public-share-recap-toggle" },
        { label: L10n.t.publicShareDetailedNotes, key: "public-share-minutes-toggle" },
        { label: L10n.t.publicShareTodos, key: "public-share-todos-toggle" },
        { label: L10n.t.publicShareSessionNotes, key: "public-share-session-notes-toggle" },
        { label: L10n.t.publicShareTranscript, key: "public-share-transcript-toggle" },
        { label: L10n.t.publicShareChat, key: "public-share-chat-toggle" }
    ]

    component BusyButton: RoziPrimaryButton {
        property bool busy: false
        property string glyph
        Layout.fillWidth: true
        Layout.minimumHeight: 48
        iconText: busy ? "" : glyph
        BusyIndicator {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 18; height: 18
            running: parent.busy
            visible: parent.busy
        }
    }
    component Note: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ComponentTheme.onSurfaceVariant
    }

    Flickable {
        width: parent ? parent.width : 400
        implicitHeight: Math.min(column.implicitHeight + 48, root.maximumHeight - 16)
        height: implicitHeight
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 12

            Text {
                objectName: "shareDialogHeading"
                Layout.fillWidth: true
                text: model.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                visible: model.title.length > 0
                text: model.title
                textFormat: Text.PlainText
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.onSurfaceVariant
            }
            Text {
                Layout.fillWidth: true
                visible: !model.isSession
                text: L10n.t.topicIncludesCurrentAndFutureSessions
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ComponentTheme.successText
            }
            // The segments stand in a list view of their own, in equal parts of its width: each
            // opening makes them anew, and the layout, holding only the view, never reads a freed one.
            ListView {
                id: segments
                objectName: "shareSegments"
                Layout.fillWidth: true
                implicitHeight: 44
                visible: count > 0
                interactive: false
                orientation: ListView.Horizontal
                spacing: 8
                model: root.model.segments
                delegate: AbstractButton {
                    id: segment
                    required property string modelData
                    readonly property bool selected: root.model.method === modelData
                    objectName: "shareSegment_" + modelData
                    Accessible.role: Accessible.PageTab
                    Accessible.name: root.segmentLabels[modelData] || modelData
                    Accessible.selected: selected
                    width: segments.count > 0 ? (segments.width - segments.spacing * (segments.count - 1)) / segments.count : 0
                    height: 44
                    onClicked: root.model.method = modelData
                    background: Rectangle {
                        radius: 8
                        color: segment.selected ? Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.12) : "transparent"
                        border.width: segment.selected || segment.visualFocus ? 2 : 1
                        border.color: segment.visualFocus ? ComponentTheme.focusAccent
                                    : segment.selected ? (ComponentTheme.dark ? "white" : ComponentTheme.accent) : ComponentTheme.outline
                    }
                    contentItem: Row {
                        spacing: 6
                        leftPadding: 8
                        rightPadding: 8
                        anchors.centerIn: parent
                        Text {
                            text: root.segmentIcons[segment.modelData]
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.text
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: root.segmentLabels[segment.modelData]
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: segment.selected ? Font.DemiBold : Font.Normal
                            color: ComponentTheme.text
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
            Rectangle {
                objectName: "shareDialogError"
                Layout.fillWidth: true
                visible: model.errorMessage.length > 0
                implicitHeight: errorRow.implicitHeight + 16
                radius: 8
                color: Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.1)
                RowLayout {
                    id: errorRow
                    x: 8; y: 8
                    width: parent.width - 16
                    spacing: 8
                    Text {
                        text: "\uE077"  // circle-alert
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.errorRed
                    }
                    Text {
                        objectName: "shareDialogErrorText"
                        Layout.fillWidth: true
                        text: model.errorMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: ComponentTheme.errorRed
                    }
                }
            }

            // The e-mail page.
            ColumnLayout {
                Layout.fillWidth: true
                visible: model.method === "email"
                spacing: 12
                RoziTextField {
                    objectName: "shareEmailField"
                    Layout.fillWidth: true
                    label: L10n.t.emailAddress
                    hintText: "colleague@company.com"
                    iconText: "\uE10F"
                    text: model.email
                    onEdited: (value) => model.email = value
                    onEditingComplete: model.sendInvitation()
                }
                Note { text: L10n.t.perfectForSharingWithColleagues }
                BusyButton {
                    objectName: "shareSendInvitation"
                    label: L10n.t.sendInvitation
                    glyph: "\uE10F"
                    busy: model.isSendingEmail
                    hasAction: !model.isSendingEmail
                    onClicked: model.sendInvitation()
                }
            }

            // The invite link page.
            ColumnLayout {
                Layout.fillWidth: true
                visible: model.method === "link"
                spacing: 12
                Note {
                    visible: model.generatedLink.length === 0
                    text: L10n.t.firstPersonToUseLink
                }
                BusyButton {
                    objectName: "shareGenerateLink"
                    visible: model.generatedLink.length === 0
                    label: L10n.t.generateLink
                    glyph: "\uE102"
                    busy: model.isGeneratingLink
                    hasAction: !model.isGeneratingLink
                    onClicked: model.generateLink()
                }
                Rectangle {
                    Layout.fillWidth: true
                    visible: model.generatedLink.length > 0
                    implicitHeight: linkColumn.implicitHeight + 16
                    radius: 8
                    color: ComponentTheme.surfaceContainerHighest
                    border.width: 1
                    border.color: ComponentTheme.outline
                    ColumnLayout {
                        id: linkColumn
                        x: 8; y: 8
                        width: parent.width - 16
                        spacing: 4
                        Text { text: L10n.t.singleUseLink; font.pixelSize: 12; color: ComponentTheme.onSurfaceVariant; textFormat: Text.PlainText }
                        Text {
                            objectName: "shareGeneratedLink"
                            Layout.fillWidth: true
                            text: model.generatedLinkConfigured ? model.generatedLink : L10n.t.shareLinkAddressNotConfigured
                            textFormat: Text.PlainText
                            wrapMode: model.generatedLinkConfigured ? Text.WrapAnywhere : Text.Wrap
                            font.family: model.generatedLinkConfigured ? "monospace" : Qt.application.font.family
                            font.pixelSize: 12
                            color: model.generatedLinkConfigured ? ComponentTheme.text : ComponentTheme.onSurfaceVariant
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: model.generatedLink.length > 0
                    spacing: 8
                    RoziPrimaryButton {
                        objectName: "shareCopyLink"
                        visible: model.generatedLinkConfigured
                        Layout.fillWidth: true
                        label: L10n.t.copyLink
                        iconText: "\uE09E"
                        onClicked: model.copyLink()
                    }
                    ToolbarIconButton {
                        objectName: "shareGenerateNewLink"
                        iconText: "\uE102"
                        tooltip: L10n.t.generateNewLink
                        enabled: !model.isGeneratingLink
                        onClicked: model.generateLink()
                    }
                }
            }

            // The public page: the form, or the link just made.
            ColumnLayout {
                Layout.fillWidth: true
                visible: model.method === "public" && !model.hasPublicResult
                spacing: 4
                Note { text: L10n.t.publicShareAnyoneCanView }
                Repeater {
                    model: root.scopeRows
                    delegate: ColumnLayout {
                        id: scopeRow
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        RoziSwitchListTile {
                            objectName: scopeRow.modelData.key
                            Layout.fillWidth: true
                            dense: true
                            title: scopeRow.modelData.label
                            value: root.model.scopeFlags[scopeRow.index] === true
                            onToggled: (on) => root.model.setScopeFlag(scopeRow.index, on)
                        }
                        Note {
                            visible: scopeRow.index === 4 && root.model.scopeFlags[4] === true
                            text: L10n.t.publicShareTranscriptWarning
                        }
                    }
                }
                Text {
                    objectName: "publicShareSelectAtLeastOne"
                    Layout.fillWidth: true
                    visible: !model.hasPublicContent
                    text: L10n.t.publicShareSelectAtLeastOne
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ComponentTheme.errorRed
                }
                Text {
                    Layout.topMargin: 8
                    text: L10n.t.publicShareExpiryLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
                CustomDropdown {
                    objectName: "publicShareExpiry"
                    Layout.fillWidth: true
                    items: model.expiryOptions
                    value: {
                        const options = model.expiryOptions
                        for (let i = 0; i < options.length; ++i) if (options[i].days === model.expiryDays) return options[i]
                        return options[0]
                    }
                    itemLabel: function(item) { return item ? item.label : "" }
                    onActivated: (item) => model.expiryDays = item.days
                }
                BusyButton {
                    objectName: "create-public-link-button"
                    Layout.topMargin: 8
                    label: L10n.t.publicShareCreateButton
                    glyph: "\uE155"
                    busy: model.isCreatingPublicLink
                    hasAction: model.hasPublicContent && !model.isCreatingPublicLink
                    onClicked: model.createPublicLink()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: model.method === "public" && model.hasPublicResult
                spacing: 8
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: urlText.implicitHeight + 16
                    radius: 8
                    color: ComponentTheme.surfaceContainerHighest
                    border.width: 1
                    border.color: ComponentTheme.outline
                    TextEdit {
                        id: urlText
                        objectName: "publicShareUrl"
                        x: 8; y: 8
                        width: parent.width - 16
                        readOnly: true
                        selectByMouse: true
                        text: model.publicShareUrlConfigured ? model.publicShareUrl : L10n.t.shareLinkAddressNotConfigured
                        textFormat: TextEdit.PlainText
                        wrapMode: model.publicShareUrlConfigured ? TextEdit.WrapAnywhere : TextEdit.Wrap
                        font.family: model.publicShareUrlConfigured ? "monospace" : Qt.application.font.family
                        font.pixelSize: 12
                        color: model.publicShareUrlConfigured ? ComponentTheme.text : ComponentTheme.onSurfaceVariant
                    }
                }
                Text {
                    objectName: "publicShareExpiryText"
                    text: model.publicExpiryText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.onSurfaceVariant
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    // The pair shares one height: the taller of the two.
                    readonly property real pairHeight: Math.max(publicShareCopy.implicitHeight, publicShareRevoke.implicitHeight)
                    RoziPrimaryButton {
                        id: publicShareCopy
                        objectName: "publicShareCopy"
                        visible: model.publicShareUrlConfigured
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: parent.pairHeight
                        label: L10n.t.publicShareCopyLink
                        iconText: "\uE09E"
                        onClicked: model.copyPublicLink()
                    }
                    Button {
                        id: publicShareRevoke
                        objectName: "publicShareRevoke"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: parent.pairHeight
                        text: L10n.t.publicShareRevokeLink
                        enabled: !model.isRevoking
                        onClicked: model.revokePublicLink()
                    }
                }
                Note { text: L10n.t.publicShareCopiesMayRemain }
            }
        }
    }
}
