#pragma once

class PickerVisibilityService;

// The App's picker visibility: start-up makes it once the account database is there and names it
// here, for the shell's adapters that read it.
namespace picker_visibility_wiring {

void namePickerVisibility(PickerVisibilityService *pickers);
// The named store with a load started (a cloud step deferred until the account's region opened is
// retried by each reach); null before start-up named it and once it is gone.
PickerVisibilityService *pickerVisibility();

}  // namespace picker_visibility_wiring
