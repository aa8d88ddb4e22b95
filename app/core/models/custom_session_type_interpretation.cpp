/*
 * Turns a language model's answer into checked settings, or into none. The text is trimmed, freed
 * from an enclosing fence and parsed, and then the fields are tested in a fixed order. The base
 * type, the name and the outline can each reject the whole answer, while an unknown icon is
 * replaced and an unusable quick prompt is dropped. Nesting that is too deep leaves by exception,
 * so callers must be ready for that as well as for none.
 */
#include "core/models/custom_session_type_interpretation.h"

#include "core/models/custom_session_type.h"
#include "core/text/model_output_sanitizer.h"
#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"

#include <QRegularExpression>

using Json = nlohmann::ordered_json;
using Interpretation = CustomSessionTypeInterpretation;

namespace {

QString stringOrEmpty(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string &>()) : QString();
}

QString unwrapFence(const QString &trimmed) {
    static const QString ws = QStringLiteral("[") + characterClassBody(isPatternWhitespace) + QStringLiteral("]");
    // The lazy capture still has to reach the closing fence at the very end of the text, so
    // backticks inside a JSON string do not cut it short. Text before or after the fence means no
    // match, and the answer is then parsed as it stands.
    static const QRegularExpression fence(QStringLiteral("\\A```(?:%1*json)?%1*([\\s\\S]*?)%1*```\\z").arg(ws),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = fence.match(trimmed);
    return m.hasMatch() ? trimWhitespace(m.captured(1)) : trimmed;
}

}  // namespace

std::optional<Json> Interpretation::decode(const QString &answer) {
    const QString body = unwrapFence(trimWhitespace(answer));
    const std::string text = body.toStdString();
    JsonVariant::ParseFailure failure;
    std::optional<Json> parsed = JsonVariant::parseText<Json>(text, JsonVariant::kMaxParseDepth, &failure);
    if (!parsed) {
        if (failure.tooDeep) throw JsonVariant::NestingTooDeep("session type answer nested too deep");
        return std::nullopt;
    }
    if (!parsed->is_object()) return std::nullopt;
    return parsed;
}

std::optional<Interpretation> Interpretation::tryParse(const QString &answer, const QStringList &knownSessionTypes) {
    const std::optional<Json> decoded = decode(answer);
    if (!decoded) return std::nullopt;
    const Json &object = *decoded;

    Interpretation out;
    out.baseSessionType = trimWhitespace(stringOrEmpty(object, "base_session_type"));
    if (!knownSessionTypes.contains(out.baseSessionType)) return std::nullopt;

    out.name = PromptSanitizer::sanitize(stringOrEmpty(object, "name"), kNameLimit);
    if (out.name.size() < kMinNameLength) return std::nullopt;

    const QString icon = trimWhitespace(stringOrEmpty(object, "icon_key"));
    // An unknown icon affects only looks, so it falls back to a default instead of rejecting the
    // answer.
    out.iconKey = CustomSessionType::iconKeys().contains(icon) ? icon : QStringLiteral("sparkles");

    const auto outline = object.find("notes_outline");
    if (outline == object.end() || !outline->is_array()) return std::nullopt;
    for (const Json &element : *outline) {
        // Elements that are not text, or are empty once sanitised, are skipped and do not use up a
        // place: ten elements with two blanks still give eight headings.
        if (!element.is_string()) continue;
        const QString heading = PromptSanitizer::sanitize(QString::fromStdString(element.get_ref<const std::string &>()), kHeadingLimit);
        if (heading.isEmpty()) continue;
        out.notesOutline << heading;
        if (out.notesOutline.size() == kMaxHeadings) break;
    }
    if (out.notesOutline.isEmpty()) return std::nullopt;

    const auto prompts = object.find("quick_prompts");
    if (prompts != object.end() && prompts->is_array()) {
        for (const Json &element : *prompts) {
            // Only accepted prompts count towards the limit. A missing list, or one of another
            // type, leaves the prompts empty and the answer valid.
            if (out.quickPrompts.size() == kMaxQuickPrompts) break;
            if (!element.is_object()) continue;
            CustomQuickPrompt prompt{PromptSanitizer::sanitize(stringOrEmpty(element, "label"), kLabelLimit),
                                     PromptSanitizer::sanitize(stringOrEmpty(element, "prompt"), kPromptLimit)};
            if (!prompt.label.isEmpty() && !prompt.prompt.isEmpty()) out.quickPrompts.append(std::move(prompt));
        }
    }
    return out;
}
