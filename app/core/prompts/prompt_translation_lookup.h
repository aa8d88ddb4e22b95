#pragma once

#include "core/models/prompt_translation.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// The translated texts of a session type's quick prompts and goal titles in the interface
// language, from the translations held for it. Every text falls back to its English one: on an
// English interface, without a held translation, or when reading one fails (logged).
class PromptTranslationLookup {
public:
    struct Source {
        std::function<QString()> language;
        std::function<std::optional<QList<PromptTranslation>>(const QString &typeId, const QString &language)> prompts;
        std::function<std::optional<QList<GoalTranslation>>(const QString &typeId, const QString &language)> goals;
    };
    // Texts keyed "<goal>:<prompt>", as the quick prompt resolver takes them.
    struct QuickPromptTexts {
        std::optional<QMap<QString, QString>> friendly;
        std::optional<QMap<QString, QString>> shortTexts;
    };

    PromptTranslationLookup() = default;
    explicit PromptTranslationLookup(Source source) : source_(std::move(source)) {}

    QString language() const;
    // The held translation of the prompt at (goalIndex, promptIndex); none as above.
    std::optional<PromptTranslation> prompt(const QString &typeId, int goalIndex, int promptIndex) const;
    QString goalTitle(const QString &typeId, int goalIndex, const QString &english) const;
    QString shortPrompt(const QString &typeId, int goalIndex, int promptIndex, const QString &english) const;
    QString friendlyPrompt(const QString &typeId, int goalIndex, int promptIndex, const QString &english) const;
    // Both none unless translations are held for the type in a language other than English.
    QuickPromptTexts quickPromptTexts(const QString &typeId) const;

private:
    Source source_;
};
