/*
 * Looks an id up in a constant table by linear scan and falls back to the business meeting id, so
 * whatever comes in, the result is a member of that table.
 */
#include "core/prompts/live_prompt_selection.h"

#include "runtime/logger.h"

#include <array>

namespace {

// The built-in ids in the order they are compared.
constexpr std::array<const char *, 13> kLivePromptTypes = {
    "business_meetings",       "lecture_class",      "medical_consultation", "journalism",   "solo_brainstorm",
    "group_brainstorm",        "personal_conversation", "recruitment_call", "coaching_mentoring",
    "job_interview_candidate", "spiritual_teaching", "negotiation",          "sales_meeting",
};

}  // namespace

QString livePromptSessionType(const QString &sessionType) {
    for (const char *id : kLivePromptTypes)
        if (sessionType == QLatin1String(id)) return sessionType;
    // An empty id ends up here too, as does one that differs only in case, such as "Journalism".
    logger().w(QStringLiteral("Unknown session type: ") + sessionType + QStringLiteral(", using business_meetings prompt"));
    return QStringLiteral("business_meetings");
}
