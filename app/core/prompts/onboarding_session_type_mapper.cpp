/*
 * Joins two onboarding answers into one key and looks it up in a constant hash of session type
 * ids; a miss is logged and answered with the default id.
 */
#include "core/prompts/onboarding_session_type_mapper.h"

#include "core/prompts/prompt_library.h"
#include "runtime/logger.h"

#include <QHash>

QString OnboardingSessionTypeMapper::getSessionType(const QString &useCase, const QString &challenge) {
    // Built once, on the first call, and only read afterwards. Several keys share a value, so an
    // id can't be traced back to the answers that led to it.
    static const QHash<QString, QString> table = {
        {QStringLiteral("professional/focusParticipation"), QStringLiteral("business_meetings")},
        {QStringLiteral("professional/clientDetails"), QStringLiteral("business_meetings")},
        {QStringLiteral("professional/actionItems"), QStringLiteral("business_meetings")},
        {QStringLiteral("professional/salesCalls"), QStringLiteral("sales_meeting")},
        {QStringLiteral("learning/university"), QStringLiteral("lecture_class")},
        {QStringLiteral("learning/conferences"), QStringLiteral("lecture_class")},
        {QStringLiteral("learning/onlineCourses"), QStringLiteral("lecture_class")},
        {QStringLiteral("learning/coaching"), QStringLiteral("coaching_mentoring")},
        {QStringLiteral("personal/adhdSupport"), QStringLiteral("personal_conversation")},
        {QStringLiteral("personal/medical"), QStringLiteral("medical_consultation")},
        {QStringLiteral("personal/journaling"), QStringLiteral("solo_brainstorm")},
        {QStringLiteral("personal/research"), QStringLiteral("journalism")},
        {QStringLiteral("content/interviews"), QStringLiteral("journalism")},
        {QStringLiteral("content/ideaCapture"), QStringLiteral("solo_brainstorm")},
        {QStringLiteral("content/knowledgeBase"), QStringLiteral("lecture_class")},
        {QStringLiteral("content/summaries"), QStringLiteral("lecture_class")},
    };
    // "professional" and "salesCalls" give "professional/salesCalls" and so "sales_meeting", while
    // "learning" with "salesCalls" misses. The match is exact, so the slash and the case of both
    // parts must agree with the table.
    const QString key = useCase + u'/' + challenge;
    if (const auto it = table.constFind(key); it != table.cend()) return *it;
    logger().w(QStringLiteral("[OnboardingSessionTypeMapper] No session type mapping for ") + key +
               QStringLiteral(", using default"));
    return QString::fromLatin1(kDefaultSessionTypeId);
}
