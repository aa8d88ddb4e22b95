#pragma once

// What the other features may ask of the wearable link, without the controller's header.
#include <optional>

namespace wearable {

// True when an Omi device is linked to this App (false while the wearable controller is not up).
bool omiLinked();
// The Omi account's link state; none while the wearable controller is not up.
std::optional<bool> omiLinkState();

}  // namespace wearable
