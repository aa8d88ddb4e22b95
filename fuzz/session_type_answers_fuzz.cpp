// What the model answers when it sets up session types, and what any client may have left in the
// shared translation cache: the list and per-type translation answers, read strictly, and the
// cached documents, read through the bounded JSON parse and the same structure rules. A reader
// either throws TranslationError or gives a whole result: every source id or index once, in range,
// with trimmed non-empty texts. Nothing else escapes. The custom session type interpreter's answer
// is read as strictly: no result, or one within every bound.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_interpretation.h"
#include "features/meeting_types/prompt_translation_service.h"
#include "runtime/json_variant.h"

#include <QSet>
#include <QString>

#include <set>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

const Json &library() {
    static const Json value = Json::parse(R"({"meetingTypes": [
        {"meetingType": "business_meetings", "meetingTypeName": "Business Meetings", "meetingTypeDescription": "Team meetings."},
        {"meetingType": "journalism", "meetingTypeName": "Journalism", "meetingTypeDescription": "Interviews."},
        {"meetingType": "negotiation", "meetingTypeName": "Negotiation", "meetingTypeDescription": "Deals."}]})");
    return value;
}

const MeetingType &meetingType() {
    static const MeetingType value{"sales_meeting", "Sales Meeting", "Calls.", "trending_up",
                                   {Goal{"Understand", {Prompt{"Summary", "Summarize", "Long 1"}, Prompt{"Next", "What next?", "Long 2"}}},
                                    Goal{"Decide", {Prompt{"Options", "List the options", "Long 3"}}}}};
    return value;
}

bool goodText(const QString &s) { return !s.isEmpty() && s == s.trimmed(); }

void checkList(const QList<MeetingTypeTranslation> &list) {
    if (list.size() != library()["meetingTypes"].size()) __builtin_trap();
    QSet<QString> ids;
    for (const MeetingTypeTranslation &t : list) {
        if (ids.contains(t.meetingType) || !goodText(t.meetingTypeName) || !goodText(t.meetingTypeDescription)) __builtin_trap();
        ids.insert(t.meetingType);
    }
}

void checkType(const TypeTranslation &result) {
    const MeetingType &type = meetingType();
    if (result.goals.size() != type.goals.size() || result.prompts.size() != 3) __builtin_trap();
    std::set<int> goals;
    for (const GoalTranslation &g : result.goals) {
        if (g.goalIndex < 0 || g.goalIndex >= type.goals.size() || !goals.insert(g.goalIndex).second || !goodText(g.goalText))
            __builtin_trap();
    }
    std::set<std::pair<int, int>> prompts;
    for (const PromptTranslation &p : result.prompts) {
        if (p.goalIndex < 0 || p.goalIndex >= type.goals.size() || p.promptIndex < 0 ||
            p.promptIndex >= type.goals[p.goalIndex].prompts.size() || !prompts.insert({p.goalIndex, p.promptIndex}).second ||
            !goodText(p.shortPrompt) || !goodText(p.friendlyPrompt))
            __builtin_trap();
    }
}

// The translation answers, for a language with the unchanged-ratio rule and one without.
void translationAnswers(const QString &answer) {
    for (const QString language : {QStringLiteral("de"), QStringLiteral("en-GB")}) {
        try {
            checkList(PromptTranslationService::parseListTranslationResponse(language, answer, library()));
        } catch (const TranslationError &) {
        }
        try {
            checkType(PromptTranslationService::parseTypeTranslationResponse(language, answer, meetingType()));
        } catch (const TranslationError &) {
        }
    }
}

// A cached document's fields, as the cache read hands them on.
void cachedDocuments(std::string_view bytes) {
    const std::optional<Json> document = JsonVariant::parseText<Json>(bytes);
    if (!document) return;
    try {
        checkList(PromptTranslationService::readCachedList(*document, library()));
    } catch (const TranslationError &) {
    }
    try {
        checkType(PromptTranslationService::readCachedType(*document, meetingType()));
    } catch (const TranslationError &) {
    }
}

// The interpreter's answer: none, or a whole interpretation inside every bound with the look-alike
// characters in place of "<", ">" and code fences. A text nested too deep is refused by its type.
void interpreterAnswer(const QString &answer) {
    static const QStringList known{QStringLiteral("business_meetings"), QStringLiteral("coaching_mentoring"),
                                   QStringLiteral("journalism")};
    std::optional<CustomSessionTypeInterpretation> result;
    try {
        result = CustomSessionTypeInterpretation::tryParse(answer, known);
    } catch (const JsonVariant::NestingTooDeep &) {
        return;
    }
    if (!result) return;
    using I = CustomSessionTypeInterpretation;
    const auto clean = [](const QString &s, int limit) {
        return !s.isEmpty() && s.size() <= limit && !s.contains(u'<') && !s.contains(u'>') && !s.contains(QStringLiteral("```"));
    };
    if (result->name.size() < I::kMinNameLength || !clean(result->name, I::kNameLimit)) __builtin_trap();
    if (!known.contains(result->baseSessionType) || !CustomSessionType::iconKeys().contains(result->iconKey)) __builtin_trap();
    if (result->notesOutline.isEmpty() || result->notesOutline.size() > I::kMaxHeadings) __builtin_trap();
    for (const QString &heading : result->notesOutline)
        if (!clean(heading, I::kHeadingLimit)) __builtin_trap();
    if (result->quickPrompts.size() > I::kMaxQuickPrompts) __builtin_trap();
    for (const CustomQuickPrompt &p : result->quickPrompts)
        if (!clean(p.label, I::kLabelLimit) || !clean(p.prompt, I::kPromptLimit)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    translationAnswers(text);
    cachedDocuments(rest);
    interpreterAnswer(text);
    return 0;
}
