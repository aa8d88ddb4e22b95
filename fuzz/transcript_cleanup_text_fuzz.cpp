// The flat transcript clean-up's readers of stored text: a stored speaker map (JSON text) and a
// flat transcript, read as UTF-8. The map decodes or is refused without throwing; the transcript's
// labels are detected and it is cut into segments that join back to it exactly, none of them over
// the budget or ending inside a surrogate pair.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/transcript/transcript_cleanup_prompts.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const int outputTokens = 1 + in.byte() % 64;
    const bool labelled = in.byte() % 2 == 0;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    QStringList names;
    if (const auto map = tryDecodeCleanupSpeakerMap(nlohmann::ordered_json(std::string(rest)))) {
        for (const QString &name : confirmedCleanupSpeakerLabels(*map)) names << name;
    }
    (void)hasTranscriptSpeakerLabels(text);
    const double charsPerToken = transcriptCleanupCharsPerToken(text);
    const int budget = transcriptCleanupPartBudget(outputTokens, charsPerToken);
    const QStringList parts = segmentCleanupTranscript(text, outputTokens, labelled, names, charsPerToken);
    QString joined;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > budget + 1) __builtin_trap();
        if (part.size() < text.size() && part.back().isHighSurrogate() && joined.size() + part.size() < text.size() &&
            text[joined.size() + part.size()].isLowSurrogate())
            __builtin_trap();
        joined += part;
    }
    if (joined != text) __builtin_trap();
    (void)separatorBeforeNextCleanupSegment(text);
    return 0;
}
