// What the model answers to the live-suggestion coach and judge requests: the suggestions read
// tolerantly, cleaned and compared with the suggestions already shown, then the judge's evaluations
// matched to them and each verdict put through the acceptance rules. Only the malformed-answer
// error may be thrown; every kept suggestion is complete and names no numbered speaker, every kept
// evaluation points at a suggestion that was sent, and a score counts at most five criteria.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/feedback_context_messages.h"
#include "features/chat/live_suggestion_rules.h"

#include <QString>

using namespace live_suggestions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const int threshold = 3 + in.byte() % 3;
    const bool hasPrior = in.byte() & 1;
    const std::string_view shownBytes = in.until('\x1e');
    const std::string_view coachBytes = in.until('\x1f');
    const std::string_view judgeBytes = in.rest();
    const QString shown = QString::fromUtf8(shownBytes.data(), qsizetype(shownBytes.size()));
    const QString coach = QString::fromUtf8(coachBytes.data(), qsizetype(coachBytes.size()));
    const QString judge = QString::fromUtf8(judgeBytes.data(), qsizetype(judgeBytes.size()));

    std::vector<Json> suggestions;
    try {
        suggestions = parseSuggestionList(coach, hasPrior);
    } catch (const MalformedAnswerError &) {
        return 0;
    }
    const CleanedSuggestions cleaned = cleanSuggestions(suggestions);
    for (const Json &s : cleaned.kept)
        if (!isSuggestionComplete(s) || hasNumericSpeakerLabel(messageOf(s))) __builtin_trap();
    const DeduplicatedSuggestions kept = filterDuplicateSuggestions(cleaned.kept, QStringList{shown}, !shown.isEmpty());
    if (kept.kept.size() + std::size_t(kept.exact + kept.nearDuplicates) > cleaned.kept.size()) __builtin_trap();
    for (const Json &s : kept.kept) {
        (void)shortFormOf(s);
        if (followUpsOf(s).size() > 3) __builtin_trap();
    }
    (void)buildFeedbackJudgeTranscriptContent(QStringLiteral("business meeting"), QStringLiteral("t"), kept.kept);

    Json evaluations;
    try {
        evaluations = parseEvaluationList(judge, hasPrior);
    } catch (const MalformedAnswerError &) {
        return 0;
    }
    const int count = int(kept.kept.size());
    const SanitizedEvaluations sanitized = sanitizeEvaluations(evaluations, count);
    if (int(sanitized.kept.size()) + sanitized.dropped != sanitized.received) __builtin_trap();
    for (const KeptEvaluation &k : sanitized.kept) {
        if (k.index < 0 || k.index >= count) __builtin_trap();
        const Json effective = effectiveEvaluation(k.evaluation, hasPrior);
        const int score = calculateCriteriaScore(effective);
        if (score < 0 || score > kCriteriaCount) __builtin_trap();
        if (!hasPrior && isFlaggedRepetitive(effective)) __builtin_trap();
        const auto rejection = rejectionFor(effective, messageOf(kept.kept.at(std::size_t(k.index))), threshold, shown);
        if (!rejection && score < threshold) __builtin_trap();
    }
    return 0;
}
