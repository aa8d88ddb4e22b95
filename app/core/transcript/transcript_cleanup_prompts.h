#pragma once

// The pure side of the transcript clean-up job: request sizing, the structured instructions, the
// flat path's label detection, segmenting and prompt, and the names the user confirmed in a
// session's speaker map. No model traffic here.
#include "core/models/transcript_speaker_labels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// No batch or segment holds more characters than this.
inline constexpr int kTranscriptCleanupMaxPartChars = 100'000;

// 2.0 when more than 30 % of the UTF-16 code units are above 127, else 4.0 (also for "").
double transcriptCleanupCharsPerToken(const QString &text);
// floor(outputTokens × charsPerToken ÷ 1.3), at least 1 and at most kTranscriptCleanupMaxPartChars.
int transcriptCleanupPartBudget(int outputTokens, double charsPerToken);

// The structured path's instruction text (ends with a blank line) and the note of a second attempt.
QString structuredCleanupInstructions();
QString structuredCleanupRejectionNote();

// A session speaker map as the clean-up reads it: the label entries and which of them the user set.
struct CleanupSpeakerMap {
    TranscriptSpeakerLabels labels;
    QHash<qint64, bool> userSource;  // label number → entry set by the user
};
// A stored speaker map (JSON text or object; null gives the empty map); nullopt when malformed.
std::optional<CleanupSpeakerMap> tryDecodeCleanupSpeakerMap(const nlohmann::ordered_json &value);
// Label number → the name the user confirmed for it (following one alias hop).
QHash<qint64, QString> confirmedCleanupSpeakerLabels(const CleanupSpeakerMap &map);

// Whether a flat transcript carries speaker labels: a numbered label at a line start, or the same
// capitalised name label on two lines.
bool hasTranscriptSpeakerLabels(const QString &text);
// Exact substrings of `text` that join back to it, each at most the part budget, cut at speaker
// blocks (when labelled), else sentence ends, else white space, never inside a surrogate pair.
QStringList segmentCleanupTranscript(const QString &text, int outputTokens, bool labelled, const QStringList &confirmedNames,
                                     double charsPerToken);
// Line feeds to put before the next segment's text so that two separate it from the text so far.
QString separatorBeforeNextCleanupSegment(const QString &textSoFar);

// The marker of the flat clean-up prompt (the prompt library's `transcriptCleanupPrompt`) that the
// speaker section replaces.
inline constexpr const char *kTranscriptCleanupSpeakerSectionMarker = "{TRANSCRIPT_CLEANUP_SPEAKER_SECTION}";

struct FlatCleanupPromptInput {
    QString basePrompt;  // the prompt library's clean-up prompt
    QString fullText;    // the whole (label-replaced) transcript
    QString segment;
    int index = 0;
    int count = 1;
    bool labelled = false;
    bool labelsReplaced = false;
    std::optional<QString> recap;
    std::optional<QString> notes;
    QString vocabulary;                          // empty: no vocabulary block
    std::optional<QString> translationLanguage;  // English name of the target language
};
// `warn` receives the warning about a missing speaker-section marker.
QString buildFlatCleanupPrompt(const FlatCleanupPromptInput &input, const std::function<void(const QString &)> &warn = {});
