#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

// What the local generation service hands to the runtime: the chat rendered in the model family's
// prompt format, the JSON grammar of an AI feature, and the sampling values of a model family.

enum class LocalLlmChatTemplate { chatMl, gemma4, spark };
enum class LocalLlmThinkingSuppression { none, closedThinkBlock, emptyThoughtChannel, closedThinkTag };
enum class LocalLlmJsonSchema {
    summary,
    speakerIdentification,
    transcriptCleanup,
    feedbackAnalysis,
    feedbackEvaluation,
    topicOverview,
    highlightAnalysis,
    referencePick,
    referenceRewrite,
};

// One chat message: "role" and "content", either of which may be missing.
using LocalLlmMessage = QVariantMap;

// Throws std::invalid_argument for a template and suppression that do not belong together, an
// empty Spark chat and a Spark role other than system, user and assistant.
QString formatLocalLlmMessages(const std::vector<LocalLlmMessage> &messages, LocalLlmChatTemplate chatTemplate,
                               LocalLlmThinkingSuppression suppression);

// The GBNF grammar that forces the schema's JSON answer.
QString localLlmJsonGrammar(LocalLlmJsonSchema schema);

// The schema of a JSON intent of the gateway; none for every other intent.
std::optional<LocalLlmJsonSchema> localLlmJsonSchemaForIntent(const QString &intent);

struct LocalLlmSampling {
    double temperature = 0.7;
    double topP = 0.9;
    int topK = 40;
    double presencePenalty = 0.0;

    static LocalLlmSampling forModelName(const QString &name);
    bool operator==(const LocalLlmSampling &) const = default;
};
