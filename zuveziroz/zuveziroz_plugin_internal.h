// Small helpers shared by the source files of ZuvezirozPlugin; not part of its interface.
#pragma once

#include "channel_value.h"
#include "platform/audio_platform.h"
#include "zuveziroz_plugin.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuv::plugin_detail {

// Turns flags, errors, device lists and permission states into the words and Values that the
// plugin logs or sends over the channel; the helpers hold no state.
inline const char *tf(bool v) { return v ? "true" : "false"; }

inline Value errorDetails(const std::string &message, const std::string &stage, std::optional<int32_t> osStatus,
                          std::optional<bool> retryable) {
    // Optional fields that are not set are left out of the map rather than sent as empty values.
    Value::Map m{{"message", message}, {"stage", stage}};
    if (osStatus) m.emplace_back("osStatus", static_cast<int64_t>(*osStatus));
    if (retryable) m.emplace_back("retryable", *retryable);
    return Value(std::move(m));
}

inline Value devicesValue(const std::vector<AudioInputDevice> &list) {
    Value::List out;
    for (const auto &d : list) out.push_back(Value(Value::Map{{"id", d.id}, {"label", d.name}}));
    return Value(std::move(out));
}

inline std::string permissionWord(PermissionStatus s) {
    switch (s) {
    case PermissionStatus::Granted: return "granted";
    case PermissionStatus::Denied: return "denied";
    case PermissionStatus::Undetermined: return "undetermined";
    case PermissionStatus::Unavailable: return "unavailable";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new status is not handled.
    return "undetermined";
}

}  // namespace zuv::plugin_detail
