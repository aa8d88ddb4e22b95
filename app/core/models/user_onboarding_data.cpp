/*
 * Maps the onboarding enums to their stored names and reads the onboarding record out of a
 * Firestore map. Two constant tables hold the names, and a pair of templates searches them in
 * either direction, so a name is written and read from the same row. Reading the record is
 * tolerant: each field is taken on its own, and one that is missing or of the wrong type leaves
 * its default in place.
 */
#include "core/models/user_onboarding_data.h"

#include <firebase/value.h>

#include <string_view>
#include <utility>

namespace {

// These texts are what stored records contain. Changing one makes records with the old text read
// as no challenge, and an enumerator without a row here gets an empty name.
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

// Stored texts too, with the same rule: a renamed row no longer matches records written before.
constexpr std::pair<PrimaryUseCase, std::string_view> kUseCaseNames[] = {
    {PrimaryUseCase::professional, "professional"},
    {PrimaryUseCase::learning, "learning"},
    {PrimaryUseCase::personal, "personal"},
    {PrimaryUseCase::content, "content"},
};

// Compares whole names, case included, so "medical" is found and "Medical" or " medical" is not.
// An empty name matches no row. N is deduced from the table, so a new row needs no count changed.
template <typename Enum, size_t N>
std::optional<Enum> fromName(const std::pair<Enum, std::string_view> (&table)[N], const QString &name) {
    const QByteArray latin = name.toLatin1();
    for (const auto &[value, stored] : table)
        if (std::string_view(latin.constData(), size_t(latin.size())) == stored) return value;
    return std::nullopt;
}

// The reverse search; a value with no row gives an empty string, which fromName would then read as
// none.
template <typename Enum, size_t N>
QString nameOf(const std::pair<Enum, std::string_view> (&table)[N], Enum wanted) {
    for (const auto &[value, name] : table)
        if (value == wanted) return QString::fromLatin1(name.data(), qsizetype(name.size()));
    return {};
}

}  // namespace

QString primaryUseCaseName(PrimaryUseCase useCase) { return nameOf(kUseCaseNames, useCase); }

std::optional<PrimaryUseCase> primaryUseCaseFromName(const QString &name) { return fromName(kUseCaseNames, name); }

std::array<SpecificChallenge, 4> specificChallengesForUseCase(PrimaryUseCase useCase) {
    using C = SpecificChallenge;
    // There is no default case, so compilers can warn when a new use case is not handled. The
    // return after the switch serves a value outside the enumerators and gives the professional
    // set.
    switch (useCase) {
    case PrimaryUseCase::professional: return {C::FocusParticipation, C::ClientDetails, C::ActionItems, C::SalesCalls};
    case PrimaryUseCase::learning: return {C::University, C::Conferences, C::OnlineCourses, C::Coaching};
    case PrimaryUseCase::personal: return {C::AdhdSupport, C::Medical, C::Journaling, C::Research};
    case PrimaryUseCase::content: return {C::Interviews, C::IdeaCapture, C::KnowledgeBase, C::Summaries};
    }
    return {C::FocusParticipation, C::ClientDetails, C::ActionItems, C::SalesCalls};
}

QString specificChallengeName(SpecificChallenge challenge) { return nameOf(kChallengeNames, challenge); }

std::optional<SpecificChallenge> specificChallengeFromName(const QString &name) { return fromName(kChallengeNames, name); }

UserOnboardingData UserOnboardingData::fromFirestore(const firebase::Map &document) {
    UserOnboardingData out;
    // The type is tested before the conversion, so a text "true" does not count and completed
    // stays false.
    if (const firebase::Value *completed = document.find(u"completed"); completed && completed->type() == firebase::ValueType::Boolean)
        out.completed = completed->toBool();
    if (const firebase::Value *version = document.find(u"version"); version && version->isString())
        out.version = version->toString();
    // The challenge is not checked against the use case: "medical" together with "learning" is
    // kept, although learning does not offer it.
    if (const firebase::Value *challenge = document.find(u"specificChallenge"); challenge && challenge->isString())
        out.specificChallenge = specificChallengeFromName(challenge->toString());
    if (const firebase::Value *useCase = document.find(u"primaryUseCase"); useCase && useCase->isString())
        out.primaryUseCase = primaryUseCaseFromName(useCase->toString());
    if (const firebase::Value *offered = document.find(u"contextCreationOffered"); offered && offered->type() == firebase::ValueType::Boolean)
        out.contextCreationOffered = offered->toBool();
    return out;
}
