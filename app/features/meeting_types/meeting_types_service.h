#pragma once

#include "core/models/meeting_type.h"

#include <QList>
#include <QObject>

#include <nlohmann/json.hpp>

#include <optional>

#include <qcoro/qcorotask.h>

// The built-in session types: parses maps of the built-in shape into `MeetingType` records and hands
// out copies of the built-in map. A malformed entry, goal or prompt is logged and dropped, never
// thrown, so a parse always yields at least the default business meeting.
class MeetingTypesService : public QObject {
    Q_OBJECT
public:
    explicit MeetingTypesService(QObject *parent = nullptr) : QObject(parent) {}

    // {"meetingTypes": [...]} → the usable types in input order; the default business meeting alone
    // when "meetingTypes" is missing, null, empty or holds nothing usable. Throws
    // std::invalid_argument when "meetingTypes" is present but not a list.
    QList<MeetingType> createMeetingTypesFromJSON(const nlohmann::ordered_json &map) const;
    // {"goals": [...]} → the goals that keep at least one complete prompt; empty when "goals" is
    // missing or the library is malformed (a goal title or prompt list of the wrong kind).
    QList<Goal> createPromptsFromJSON(const nlohmann::ordered_json &library) const;
    // A fresh deep copy of the built-in map, for callers that change it (translation).
    QCoro::Task<nlohmann::ordered_json> getMeetingTypes();

    // `business_meetings` with three goals of two prompts each, texts from the built-in library.
    static const MeetingType &defaultBusinessMeeting();

private:
    std::optional<MeetingType> parseMeetingType(const nlohmann::ordered_json &entry) const;
    std::optional<Goal> parseGoal(const nlohmann::ordered_json &goal) const;

    std::optional<nlohmann::ordered_json> cached_;
};
