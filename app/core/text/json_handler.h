#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// How a structured model answer was read.
enum class JsonExtractionMethod { CodeBlock, Direct, Balanced, RegexFallback, Empty };
QString jsonExtractionMethodName(JsonExtractionMethod method);

struct JsonExtractionResult {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    JsonExtractionMethod method = JsonExtractionMethod::Empty;
    bool wasLossy = true;
};

// Never-throwing recovery of a JSON object from a model's free-form answer: prose or code fences
// around it, trailing commas, missing commas, unquoted keys and values, keys cut off, LaTeX and
// HTML notation, line comments; as a last resort the known fields are read with patterns.
class JsonHandler {
public:
    using Json = nlohmann::ordered_json;

    // The first JSON object that can be extracted from `text`, or nullopt.
    static std::optional<Json> extractJsonObject(const QString &text);
    // The pipeline: code block, direct, balanced (when it carries a known key), regex fallback.
    static JsonExtractionResult extractJsonDetailed(const QString &text, bool redactDiagnostics = false);
    static Json extractJson(const QString &text, bool redactDiagnostics = false) { return extractJsonDetailed(text, redactDiagnostics).data; }

    // The pieces, exposed for their own tests.
    static Json extractFromCodeBlock(const QString &text, bool redactDiagnostics);
    static Json extractBalancedJson(const QString &text, bool redactDiagnostics);
    static std::optional<Json> decodeWithNormalization(const QString &text);
    static QString normalizeJsonString(QString text);
    static std::optional<QString> normalizeMalformedJson(const QString &text);
    static QString removeDanglingKeys(const QString &text);
    static QString insertMissingDelimiters(const QString &text);
    static QString stripJsonComments(const QString &text);
    static QString replaceLanguageNotation(QString text);
    static std::optional<QString> extractFirstJsonObject(const QString &text);
    static Json normalizeDecodedMap(const Json &object);
    static Json normalizeDecodedValue(const Json &value);
    static Json normalizeFeedbackItemList(const Json &list, const QStringList &requiredKeys, const QStringList &appendableTextKeys);
    static QString decodeJsonString(const QString &body);
    static Json extractFieldsViaRegex(QString text, bool redactDiagnostics);
    static Json parseUserTodoArray(const QString &content, bool redactDiagnostics);
    static Json parseStructuredObjectArray(const QString &content, const std::optional<QString> &primaryTextKey);
};
