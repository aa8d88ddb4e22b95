import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The confirmations of the planned-sessions panel and the week page: "Delete this plan?" (the
// swipe and the remove button) and the "Time (optional)" dialog that saves every change at once.
Item {
    id: root
    property var section: null

    function remove(card) {
        const dialog = deleteDialog.ensure()
        dialog.planId = card.planId
        dialog.account = root.section ? root.section.accountNow() : ""
        dialog.open()
    }
    function editTime(card) {
        const dialog = timeDialog.ensure()
        dialog.planId = card.planId
        dialog.account = root.section ? root.section.accountNow() : ""
        dialog.time = card.timeMs
        dialog.open()
    }

    // Both are closed until a card asks: built after the window's next frame, or at once on a
    // request that comes first.
    DeferredLoader {
        id: deleteDialog
        sourceComponent: Component {
            PlanDeleteDialog {
                property string planId: ""
                property string account: ""
                onConfirmed: if (root.section) root.section.deletePlan(planId, account)
            }
        }
    }

    DeferredLoader {
        id: timeDialog
        sourceComponent: Component {
            ResponsiveDialog {
                id: dialog
                objectName: "planned-time-dialog"
                property string planId: ""
                property string account: ""
                property var time: null
                parent: Overlay.overlay
                z: 10
                RoziModal {
                    headline: L10n.t.planTimeLabel
                    onDismissed: dialog.close()
                    PlanTimeFields {
                        x: 24
                        width: parent.width - 48
                        height: implicitHeight + 24
                        time: dialog.time
                        onTimeChosen: t => {
                            dialog.time = t
                            if (root.section) root.section.setPlanTime(dialog.planId, t, dialog.account)
                        }
                    }
                }
            }
        }
    }
    Connections {
        target: root.section
        function onTimeDialogPlanGone() { if (timeDialog.item) timeDialog.item.close() }
    }
}
