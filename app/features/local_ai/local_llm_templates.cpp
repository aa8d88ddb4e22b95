/*
 * Turns chat messages into the raw prompt text of one of three chat templates, builds the GBNF
 * grammars that constrain a JSON answer, and picks sampling values from a model's name. The
 * formatter writes the conversation, leaves the assistant's turn open at the end, and may append a
 * marker that closes the thinking part before the model starts. A grammar is a schema's own rules,
 * which hold the root rule, joined with value rules common to the schemas. An intent name can
 * first be mapped to its schema. The functions keep no state between calls, and bad formatter
 * input is reported by throwing std::invalid_argument.
 */
#include "local_llm_templates.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

const QString kSparkStart = QString::fromUtf8("<\xef\xbd\x9cstart\xe2\x96\x81of\xe2\x96\x81sentence\xef\xbd\x9c>");
// The literal is split before "end" because a hex escape takes in as many hex digits as follow it:
// joined up, the "e" would be read as part of \x9c. The start marker needs no split, since "s" is
// not a hex digit.
const QString kSparkEnd = QString::fromUtf8("<\xef\xbd\x9c" "end\xe2\x96\x81of\xe2\x96\x81sentence\xef\xbd\x9c>");

// A message without a role reads as an empty string here, so callers that want a default must test
// contains() first.
QString roleOf(const LocalLlmMessage &message) { return message.value(QStringLiteral("role")).toString(); }
QString contentOf(const LocalLlmMessage &message) { return message.value(QStringLiteral("content")).toString(); }

[[noreturn]] void refuse(const QString &message) { throw std::invalid_argument(message.toStdString()); }

// Value rules that the schema rules refer to by name. Each value rule consumes its trailing ws
// itself, so a schema puts no ws after a value. ws allows nothing, one space, or one newline with
// at most 20 spaces or tabs, which keeps the model from emitting endless whitespace. string-char
// rejects bare quotes, backslashes and control characters, so these can appear only as escapes.
QString sharedRules() {
    return QString::fromLatin1(
        R"GBNF(string-char ::= [^"\\\x7F\x00-\x1F] | "\\" (["\\bfnrt] | "u" [0-9a-fA-F]{4})
)GBNF"
        R"GBNF(string ::= "\"" string-char* "\"" ws
)GBNF"
        R"GBNF(non-empty-string ::= "\"" string-char+ "\"" ws
)GBNF"
        R"GBNF(non-negative-integer ::= ("0" | [1-9] [0-9]*) ws
)GBNF"
        R"GBNF(positive-integer ::= [1-9] [0-9]* ws
)GBNF"
        R"GBNF(boolean ::= ("true" | "false") ws
)GBNF"
        R"GBNF(nullable-string ::= string | "null" ws
)GBNF"
        R"GBNF(string-array ::= "[" ws (string ("," ws string)*)? "]" ws
)GBNF"
        R"GBNF(ws ::= | " " | "\n" [ \t]{0,20}
)GBNF"
    );
}

}  // namespace

// Throws std::invalid_argument when the suppression does not belong to the template; none goes
// with any template. An empty message list is refused for Spark, while the other two then give
// just the opened assistant turn.
QString formatLocalLlmMessages(const std::vector<LocalLlmMessage> &messages, LocalLlmChatTemplate chatTemplate,
                               LocalLlmThinkingSuppression suppression) {
    QString out;
    switch (chatTemplate) {
    case LocalLlmChatTemplate::gemma4:
        for (const auto &message : messages) {
            // A missing role counts as user, and assistant is renamed to model. Content is
            // trimmed, so an assistant message " Hi " becomes "<|turn>model\nHi<turn|>\n".
            const QString role = message.contains(QStringLiteral("role")) ? roleOf(message) : QStringLiteral("user");
            out += QStringLiteral("<|turn>") + (role == QLatin1String("assistant") ? QStringLiteral("model") : role) +
                   QLatin1Char('\n') + contentOf(message).trimmed() + QStringLiteral("<turn|>\n");
        }
        out += QStringLiteral("<|turn>model\n");
        break;
    case LocalLlmChatTemplate::spark: {
        if (messages.empty()) refuse(QStringLiteral("No messages provided."));
        out += kSparkStart + QStringLiteral("<|System|>\nyou are a helpful assistant.");
        // A leading system message is merged into the fixed preamble instead of getting a block of
        // its own; if it is empty, only the preamble remains.
        if (roleOf(messages.front()) == QLatin1String("system") && !contentOf(messages.front()).isEmpty())
            out += QStringLiteral("\n\n") + contentOf(messages.front());
        out += kSparkEnd;
        for (size_t i = 0; i < messages.size(); ++i) {
            const QString role = roleOf(messages[i]);
            const QString content = contentOf(messages[i]);
            if (role == QLatin1String("system")) {
                // Index 0 was already merged above, so writing it here would repeat it. Later
                // system messages keep their place in the conversation.
                if (i > 0) out += kSparkStart + QStringLiteral("<|System|>\n") + content + kSparkEnd;
            } else if (role == QLatin1String("user")) {
                out += kSparkStart + QStringLiteral("<|User|>") + content + kSparkEnd;
            } else if (role == QLatin1String("assistant")) {
                // Earlier answers carry the closing think tag before their text, the same shape
                // that closedThinkTag gives the turn about to be generated.
                out += kSparkStart + QStringLiteral("<|Bot|></think>") + content + kSparkEnd;
            } else {
                // A missing role ends up here too, as Spark has no default role.
                refuse(QStringLiteral("Unsupported Spark message role: ") + role);
            }
        }
        // No end marker follows, so the model continues inside this turn.
        out += kSparkStart + QStringLiteral("<|Bot|>");
        break;
    }
    case LocalLlmChatTemplate::chatMl:
        for (const auto &message : messages) {
            const QString role = message.contains(QStringLiteral("role")) ? roleOf(message) : QStringLiteral("user");
            out += QStringLiteral("<|im_start|>") + role + QLatin1Char('\n') + contentOf(message) + QStringLiteral("<|im_end|>\n");
        }
        out += QStringLiteral("<|im_start|>assistant\n");
        break;
    }
    // This must come after the template switch, because each marker has to sit directly behind the
    // opened assistant turn. With ChatML and closedThinkBlock the prompt ends in
    // "<|im_start|>assistant\n<think>\n\n</think>\n\n", so generation begins after the thinking
    // block.
    switch (suppression) {
    case LocalLlmThinkingSuppression::none: break;
    case LocalLlmThinkingSuppression::closedThinkBlock:
        if (chatTemplate != LocalLlmChatTemplate::chatMl) refuse(QStringLiteral("closedThinkBlock requires ChatML"));
        out += QStringLiteral("<think>\n\n</think>\n\n");
        break;
    case LocalLlmThinkingSuppression::emptyThoughtChannel:
        if (chatTemplate != LocalLlmChatTemplate::gemma4) refuse(QStringLiteral("emptyThoughtChannel requires Gemma 4"));
        out += QStringLiteral("<|channel>thought\n<channel|>");
        break;
    case LocalLlmThinkingSuppression::closedThinkTag:
        if (chatTemplate != LocalLlmChatTemplate::spark) refuse(QStringLiteral("closedThinkTag requires Spark"));
        out += QStringLiteral("</think>");
        break;
    }
    return out;
}

// Each schema defines root and may use the shared rule names, which it must not define again. Keys
// are accepted only in the written order. The array rules accept an empty array but no trailing
// comma.
static QString ownRules(LocalLlmJsonSchema schema) {
    switch (schema) {
    case LocalLlmJsonSchema::summary:
        // suggested-topic is null or "T1" to "T30": one digit 1-9, then 10-29, then 30. "T0",
        // "T07" and "T31" cannot be produced.
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"title\"" ws ":" ws string "," ws "\"recap_markdown\"" ws ":" ws non-empty-string "," ws "\"user_todos\"" ws ":" ws todo-array "," ws "\"suggested_topic\"" ws ":" ws suggested-topic "}" ws
)GBNF"
        R"GBNF(suggested-topic ::= "null" ws | "\"T" ([1-9] | [12] [0-9] | "30") "\"" ws
)GBNF"
        R"GBNF(todo-array ::= "[" ws (todo ("," ws todo)*)? "]" ws
)GBNF"
        R"GBNF(todo ::= "{" ws "\"text\"" ws ":" ws non-empty-string "," ws "\"dueDate\"" ws ":" ws nullable-string "}" ws
)GBNF");
    case LocalLlmJsonSchema::speakerIdentification:
        // Speaker ids start at 1, and basis is the one key that may be left out.
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"speakers\"" ws ":" ws speaker-array "}" ws
)GBNF"
        R"GBNF(speaker-array ::= "[" ws (speaker ("," ws speaker)*)? "]" ws
)GBNF"
        R"GBNF(speaker ::= "{" ws "\"id\"" ws ":" ws positive-integer "," ws "\"name\"" ws ":" ws non-empty-string ("," ws "\"basis\"" ws ":" ws basis)? "}" ws
)GBNF"
        R"GBNF(basis ::= ("\"self_introduction\"" | "\"direct_address\"" | "\"roster_completion\"" | "\"user_context\"") ws
)GBNF");
    case LocalLlmJsonSchema::transcriptCleanup:
        // Unlike speaker ids, turn ids may be 0.
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"turns\"" ws ":" ws turn-array "}" ws
)GBNF"
        R"GBNF(turn-array ::= "[" ws (turn ("," ws turn)*)? "]" ws
)GBNF"
        R"GBNF(turn ::= "{" ws "\"id\"" ws ":" ws non-negative-integer "," ws "\"text\"" ws ":" ws string "}" ws
)GBNF");
    case LocalLlmJsonSchema::feedbackAnalysis:
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"suggestions\"" ws ":" ws suggestion-array "}" ws
)GBNF"
        R"GBNF(suggestion-array ::= "[" ws (suggestion ("," ws suggestion)*)? "]" ws
)GBNF"
        R"GBNF(suggestion ::= "{" ws "\"message\"" ws ":" ws non-empty-string "}" ws
)GBNF");
    case LocalLlmJsonSchema::feedbackEvaluation:
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"evaluations\"" ws ":" ws evaluation-array "}" ws
)GBNF"
        R"GBNF(evaluation-array ::= "[" ws (evaluation ("," ws evaluation)*)? "]" ws
)GBNF"
        R"GBNF(evaluation ::= "{" ws "\"suggestion_index\"" ws ":" ws non-negative-integer "," ws "\"criteria\"" ws ":" ws criteria "}" ws
)GBNF"
        R"GBNF(criteria ::= "{" ws "\"actionable\"" ws ":" ws boolean "," ws "\"valuable\"" ws ":" ws boolean "," ws "\"timely\"" ws ":" ws boolean "," ws "\"non_repetitive\"" ws ":" ws boolean "," ws "\"contextual\"" ws ":" ws boolean "}" ws
)GBNF");
    case LocalLlmJsonSchema::topicOverview:
        // In an item, owner, dueDate and additionalContext may each be missing or null, but those
        // present keep this order. prepNote must be present, if only as null.
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"topicName\"" ws ":" ws string "," ws "\"sessionType\"" ws ":" ws string "," ws "\"overviewParagraphs\"" ws ":" ws string-array "," ws "\"insightSections\"" ws ":" ws section-array "," ws "\"metadata\"" ws ":" ws metadata "," ws "\"prepNote\"" ws ":" ws prep-note "}" ws
)GBNF"
        R"GBNF(section-array ::= "[" ws (section ("," ws section)*)? "]" ws
)GBNF"
        R"GBNF(section ::= "{" ws "\"sectionId\"" ws ":" ws non-empty-string "," ws "\"title\"" ws ":" ws non-empty-string "," ws "\"items\"" ws ":" ws item-array "}" ws
)GBNF"
        R"GBNF(item-array ::= "[" ws (item ("," ws item)*)? "]" ws
)GBNF"
        R"GBNF(item ::= "{" ws "\"type\"" ws ":" ws item-type "," ws "\"text\"" ws ":" ws non-empty-string ("," ws "\"owner\"" ws ":" ws nullable-string)? ("," ws "\"dueDate\"" ws ":" ws nullable-string)? ("," ws "\"additionalContext\"" ws ":" ws nullable-string)? "}" ws
)GBNF"
        R"GBNF(item-type ::= ("\"bullet\"" | "\"task\"" | "\"note\"") ws
)GBNF"
        R"GBNF(metadata ::= "{" ws "\"sessionCount\"" ws ":" ws non-negative-integer "," ws "\"insightsEnabled\"" ws ":" ws boolean "}" ws
)GBNF"
        R"GBNF(prep-note ::= "null" ws | "{" ws "\"title\"" ws ":" ws non-empty-string "," ws "\"bullets\"" ws ":" ws string-array "}" ws
)GBNF");
    case LocalLlmJsonSchema::highlightAnalysis:
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"title\"" ws ":" ws string "," ws "\"cleaned_quote\"" ws ":" ws string "," ws "\"main_idea\"" ws ":" ws string "," ws "\"insight\"" ws ":" ws string "}" ws
)GBNF");
    case LocalLlmJsonSchema::referencePick:
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"unit_id\"" ws ":" ws nullable-string "}" ws
)GBNF");
    case LocalLlmJsonSchema::referenceRewrite:
        return QString::fromLatin1(
        R"GBNF(root ::= "{" ws "\"answer\"" ws ":" ws nullable-string "}" ws
)GBNF");
    }
    // Reached only for a value that no case above names.
    return {};
}

QString localLlmJsonGrammar(LocalLlmJsonSchema schema) { return ownRules(schema) + QLatin1Char('\n') + sharedRules(); }

// The match is exact and case-sensitive; an unknown intent gives nullopt, so the caller must
// handle having no schema.
std::optional<LocalLlmJsonSchema> localLlmJsonSchemaForIntent(const QString &intent) {
    static const std::pair<const char *, LocalLlmJsonSchema> kIntents[] = {
        {"summary", LocalLlmJsonSchema::summary},
        {"speaker_identification", LocalLlmJsonSchema::speakerIdentification},
        {"transcript_cleanup", LocalLlmJsonSchema::transcriptCleanup},
        {"feedback_analysis", LocalLlmJsonSchema::feedbackAnalysis},
        {"feedback_evaluation", LocalLlmJsonSchema::feedbackEvaluation},
        {"topic_overview", LocalLlmJsonSchema::topicOverview},
        {"highlight_analysis", LocalLlmJsonSchema::highlightAnalysis},
        {"reference_pick", LocalLlmJsonSchema::referencePick},
        {"reference_rewrite", LocalLlmJsonSchema::referenceRewrite},
    };
    for (const auto &[name, schema] : kIntents)
        if (intent == QLatin1String(name)) return schema;
    return std::nullopt;
}

LocalLlmSampling LocalLlmSampling::forModelName(const QString &name) {
    // The word boundaries keep larger sizes out: "qwen-2b" matches, but "qwen-32b" does not,
    // because no boundary lies between 3 and 2. The pattern is lower case, so it must run on the
    // lowered name.
    static const QRegularExpression twoB(QStringLiteral("\\b2b\\b"));
    const QString lower = name.toLower();
    // Tested first, so a name containing both words gets these values.
    if (lower.contains(QStringLiteral("gemma"))) return {0.7, 0.9, 40, 0.0};
    if (lower.contains(QStringLiteral("qwen")))
        return twoB.match(lower).hasMatch() ? LocalLlmSampling{1.0, 1.0, 20, 2.0} : LocalLlmSampling{0.7, 0.8, 20, 1.5};
    return {};
}
