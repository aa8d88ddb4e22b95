#pragma once

// The calendar context of a session as a scripted prompt block, given only for a stored context.
#include "features/calendar/ports.h"

namespace rozi::test {

class CalendarPromptTwin : public calendar::CalendarPromptSource {
public:
    QString block;
    QString promptSegmentFromJson(const std::optional<QString> &calendarContextJson) const override {
        return calendarContextJson && !calendarContextJson->isEmpty() ? block : QString();
    }
};

}  // namespace rozi::test
