#pragma once

#include "core/models/highlight_analysis.h"
#include "runtime/clock.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace assistant {
class ModelRequests;
}

// What the analysis prompt is built from besides the quote and the transcript: the live session's
// type name and the context blocks, each the empty text when there is nothing to add.
struct HighlightAnalysisContext {
    QString sessionTypeName = QStringLiteral("Business Meeting");
    QString vocabularyBlock;
    QString calendarBlock;
    QString userContextBlock;
    QString topicContextBlock;
    QString displayName;  // blank: no name line
    QString languageCode = QStringLiteral("en");  // the user's app language
};

// Which of the four texts the model gave (non-empty): 1 title, 2 cleaned quote, 4 main idea, 8 insight.
struct ParsedHighlightAnalysis {
    HighlightAnalysis analysis;
    int fieldsPresentMask = 0;
};

// An answer without a usable JSON object (or with four empty texts).
class HighlightAnalysisParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one language-model request that turns a highlighted quote into a note ("highlight_analysis",
// a whole answer of at most 2048 tokens). Every failure but a cancellation gives the fallback
// texts; each request leaves one "Highlight analysis settled" structured log line.
class HighlightAnalysisService {
public:
    static constexpr int kMaxOutputTokens = 2048;
    static constexpr std::chrono::seconds kCloudLimit{300};
    static constexpr std::chrono::seconds kLocalLimit{900};

    struct Environment {
        // The prompt's context for the live session (the defaults of HighlightAnalysisContext when empty).
        std::function<QCoro::Task<HighlightAnalysisContext>(std::optional<QString> sessionFirestoreId, QString sessionId)> context;
    };

    // `models` opens the gateway of the user's AI choice for each analysis; a null one throws
    // std::invalid_argument.
    explicit HighlightAnalysisService(std::shared_ptr<assistant::ModelRequests> models, Environment environment = {});

    // The four texts for `quote`, cut from the capture's transcript snapshot. Throws only the
    // cancellation of the request (the local runtime's lifecycle clean-up).
    QCoro::Task<HighlightAnalysis> generateAnalysis(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                                    QString sessionId);

    static QString buildPrompt(const HighlightAnalysisContext &context, const QString &quote, const QString &transcript);
    // Throws HighlightAnalysisParseError when the answer holds no object or only empty texts.
    static ParsedHighlightAnalysis parseAnalysisResponse(const QString &answer, const QString &quote);
    // The texts of a failed analysis: "Untitled Highlight", the raw quote and the two "unavailable" texts.
    static HighlightAnalysis fallbackAnalysis(const QString &quote);
    static Clock::Duration analysisTimeoutForProvider(const QString &route);
    // "timeout", "context_too_long", "stalled", "cancelled", a local capacity code, or "other".
    static QString analysisErrorCode(const std::exception_ptr &error);

    static QString transcriptCharsBucket(qsizetype chars);
    static QString quoteCharsBucket(qsizetype chars);
    static QString elapsedMsBucket(qint64 ms);

private:
    std::shared_ptr<assistant::ModelRequests> models_;
    Environment environment_;
};

// The user text of a failed capture: the local AI texts for their kinds, else the generic
// "Failed to capture highlight. Please try again.".
QString highlightCaptureErrorDescription(const std::exception_ptr &error);
