#pragma once

#include "core/models/calendar_event_preview.h"

#include <QDateTime>

#include <optional>
#include <vector>

// Folds the device's events of the coming day into the cloud's next event, so that one primary
// event with its concurrent events (one level deep) comes out whatever calendar they came from. A
// meeting that is in both a cloud and a device calendar is kept once, as the cloud event.
// `deviceEvents` are read for now − 300 s … now + 86,400 s.
std::optional<CalendarEventPreview> mergeDeviceEvents(const std::vector<CalendarEventPreview> &deviceEvents,
                                                      const QDateTime &now,
                                                      const std::optional<CalendarEventPreview> &cloudEvent);
