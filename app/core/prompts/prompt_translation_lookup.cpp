/*
 * Looks up translated prompt and goal texts through three replaceable source functions. Each
 * lookup first asks for the language and gives up early for English or an unset source; otherwise
 * it fetches the type's list and searches it by position. The two single-text prompt getters go
 * through prompt(), so they share its fallback. Nothing is cached here, so every call queries the
 * source again.
 */
#include "core/prompts/prompt_translation_lookup.h"

#include "runtime/logger.h"

namespace {

// An empty language counts as English; otherwise only the exact code "en" does.
bool isEnglish(const QString &language) { return language.isEmpty() || language == QLatin1String("en"); }

}  // namespace

QString PromptTranslationLookup::language() const { return source_.language ? source_.language() : QStringLiteral("en"); }

std::optional<PromptTranslation> PromptTranslationLookup::prompt(const QString &typeId, int goalIndex, int promptIndex) const {
    const QString lang = language();
    // An empty std::function throws when called, so it is tested before use.
    if (isEnglish(lang) || !source_.prompts) return std::nullopt;
    try {
        if (const auto translations = source_.prompts(typeId, lang))
            for (const PromptTranslation &t : *translations)
                if (t.goalIndex == goalIndex && t.promptIndex == promptIndex) return t;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting prompt translation"), e);
    }
    return std::nullopt;
}

QString PromptTranslationLookup::goalTitle(const QString &typeId, int goalIndex, const QString &english) const {
    const QString lang = language();
    if (isEnglish(lang) || !source_.goals) return english;
    try {
        if (const auto goals = source_.goals(typeId, lang))
            for (const GoalTranslation &g : *goals)
                if (g.goalIndex == goalIndex) return g.goalText;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting goal translation"), e);
    }
    return english;
}

QString PromptTranslationLookup::shortPrompt(const QString &typeId, int goalIndex, int promptIndex, const QString &english) const {
    const auto t = prompt(typeId, goalIndex, promptIndex);
    return t ? t->shortPrompt : english;
}

QString PromptTranslationLookup::friendlyPrompt(const QString &typeId, int goalIndex, int promptIndex, const QString &english) const {
    const auto t = prompt(typeId, goalIndex, promptIndex);
    return t ? t->friendlyPrompt : english;
}

PromptTranslationLookup::QuickPromptTexts PromptTranslationLookup::quickPromptTexts(const QString &typeId) const {
    QuickPromptTexts out;
    const QString lang = language();
    if (isEnglish(lang) || !source_.prompts) return out;
    try {
        const auto translations = source_.prompts(typeId, lang);
        if (!translations || translations->isEmpty()) return out;
        // Both maps are created only once there is an entry to store, so a missing or empty list
        // leaves both unset.
        out.friendly.emplace();
        out.shortTexts.emplace();
        for (const PromptTranslation &t : *translations) {
            // Goal 1, prompt 2 gives "1:2", the form resolveQuickPrompts looks up. A repeated
            // position overwrites the earlier entry.
            const QString key = QStringLiteral("%1:%2").arg(t.goalIndex).arg(t.promptIndex);
            out.friendly->insert(key, t.friendlyPrompt);
            out.shortTexts->insert(key, t.shortPrompt);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting prompt translation"), e);
        // Returns a fresh value rather than out, so a failure midway never hands over half-filled
        // maps.
        return {};
    }
    return out;
}
