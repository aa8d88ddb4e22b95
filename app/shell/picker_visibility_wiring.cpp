/*
 * Keeps one weak, process-wide pointer to the picker visibility service; each pickerVisibility()
 * call also starts a load, and returns null while no living service is named.
 */
#include "shell/picker_visibility_wiring.h"

#include "features/settings/picker_visibility_service.h"

#include <QPointer>

namespace picker_visibility_wiring {

namespace {

QPointer<PickerVisibilityService> &named() {
    static QPointer<PickerVisibilityService> pickers;
    return pickers;
}

}  // namespace

void namePickerVisibility(PickerVisibilityService *pickers) { named() = pickers; }

PickerVisibilityService *pickerVisibility() {
    PickerVisibilityService *pickers = named().data();
    if (pickers) pickers->startLoad();
    return pickers;
}

}  // namespace picker_visibility_wiring
