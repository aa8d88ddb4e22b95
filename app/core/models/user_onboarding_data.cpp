#include "core/models/user_onboarding_data.h"

#include <firebase/value.h>

#include <string_view>
#include <utility>

namespace {

constexpr std::pair<SpecificChallenge, std::string_view> kChallengeNames[] = {
    {SpecificChallenge::FocusParticipation, "focusParticipation"},
    {SpecificChallenge::ClientDetails, "clientDetails"},
    {SpecificChallenge::ActionItems, "actionItems"},
    {SpecificChallenge::SalesCalls, "salesCalls"},
    {SpecificChallenge::University, "university"},
    {SpecificChallenge::Conferences, "conferences"},
    {SpecificChallenge::OnlineCourses, "onlineCourses"},
    {SpecificChallenge::Coaching, "coaching"},
    {SpecificChallenge::AdhdSupport, "adhdSupport"},
    {SpecificChallenge::Medical, "medical"},
    {SpecificChallenge::Journaling, "journaling"},
    {SpecificChallenge::Research, "research"},
    {SpecificChallenge::Interviews, "interviews"},
    {SpecificChallenge::IdeaCapture, "ideaCapture"},
    {SpecificChallenge::KnowledgeBase, "knowledgeBase"},
    {SpecificChallenge::Summaries, "summaries"},
};

}  // namespace

QString specificChallengeName(SpecificChallenge challenge) {
    for (const auto &[value, name] : kChallengeNames)
        if (value == challenge) return QString::fromLatin1(name.data(), qsizetype(name.size()));
    return {};
}

std::optional<SpecificChallenge> specificChallengeFromName(const QString &name) {
    const QByteArray latin = name.toLatin1();
    for (const auto &[value, stored] : kChallengeNames)
        if (std::string_view(latin.constData(), size_t(latin.size())) == stored) return value;
    return std::nullopt;
}

UserOnboardingData UserOnboardingData::fromFirestore(const firebase::Map &document) {
    UserOnboardingData out;
    if (const firebase::Value *completed = document.find(u"completed"); completed && completed->type() == firebase::ValueType::Boolean)
        out.completed = completed->toBool();
    if (const firebase::Value *version = document.find(u"version"); version && version->isString())
        out.version = version->toString();
    if (const firebase::Value *challenge = document.find(u"specificChallenge"); challenge && challenge->isString())
        out.specificChallenge = specificChallengeFromName(challenge->toString());
    return out;
}
