#pragma once

// What the other features may ask of the wearable link, without the controller's header.
namespace wearable {

// True when an Omi device is linked to this App (false while the wearable controller is not up).
bool omiLinked();

}  // namespace wearable
