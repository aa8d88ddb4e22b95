// The plug-in's system log. Every line goes to the installed sink (standard error by default);
// tests install their own to read the lines back.
#pragma once

#include <functional>
#include <string>

namespace zuv {

void systemLog(const std::string &line);
// Replaces the sink; an empty function restores standard error. Returns the previous sink.
std::function<void(const std::string &)> setSystemLogSink(std::function<void(const std::string &)> sink);

}  // namespace zuv
