// What the model answers to a highlight analysis request: the first JSON object read tolerantly
// into the four texts. An answer either gives a mask of 1 to 15 and four non-empty texts (the
// quote standing in for a missing cleaned quote) or fails with the parse error alone.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/meeting_ai/highlight_analysis_service.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const QString quote = QStringLiteral("We ship on Friday.");

    try {
        const ParsedHighlightAnalysis parsed = HighlightAnalysisService::parseAnalysisResponse(text, quote);
        if (parsed.fieldsPresentMask < 1 || parsed.fieldsPresentMask > 15) __builtin_trap();
        const HighlightAnalysis &a = parsed.analysis;
        if (a.title.isEmpty() || a.cleanedQuote.isEmpty() || a.mainIdea.isEmpty() || a.insight.isEmpty()) __builtin_trap();
        if (!(parsed.fieldsPresentMask & 2) && a.cleanedQuote != quote) __builtin_trap();
    } catch (const HighlightAnalysisParseError &) {
    }
    (void)HighlightAnalysisService::buildPrompt(HighlightAnalysisContext{}, text, text);
    return 0;
}
