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
        deleteDialog.planId = card.planId
        deleteDialog.account = root.section ? root.section.accountNow() : ""
        deleteDialog.open()
    }
    function editTime(card) {
        timeDialog.planId = card.planId
        timeDialog.account = root.section ? root.section.accountNow() : ""
        timeDialog.time = card.timeMs
        timeDialog.open()
    }

    PlanDeleteDialog {
        id: deleteDialog
        property string planId: ""
        property string account: ""
        onConfirmed: if (root.section) root.section.deletePlan(planId, account)
    }

    ResponsiveDialog {
        id: timeDialog
        objectName: "planned-time-dialog"
        property string planId: ""
        property string account: ""
        property var time: null
        parent: Overlay.overlay
        z: 10
        RoziModal {
            headline: L10n.t.planTimeLabel
            onDismissed: timeDialog.close()
            PlanTimeFields {
                x: 24
                width: parent.width - 48
                height: implicitHeight + 24
                time: timeDialog.time
                onTimeChosen: t => {
                    timeDialog.time = t
                    if (root.section) root.section.setPlanTime(timeDialog.planId, t, timeDialog.account)
                }
            }
        }
    }
    Connections {
        target: root.section
        function onTimeDialogPlanGone() { timeDialog.close() }
    }
}
