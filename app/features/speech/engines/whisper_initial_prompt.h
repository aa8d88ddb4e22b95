#pragma once

#include <QString>

#include <optional>

// The initial prompt of a Whisper decode: for the languages that need one, the first paragraph of
// the language's welcome prompt, followed by the custom vocabulary.
class WhisperInitialPrompt {
public:
    class Sources {
    public:
        virtual ~Sources() = default;
        // The first paragraph of the welcome prompt of a language; may throw.
        virtual QString welcomePrompt(const QString &language) = 0;
        // The custom vocabulary prompt; none without a vocabulary.
        virtual std::optional<QString> vocabularyPrompt() = 0;
    };

    // `sources` is not owned and must outlive this object; it must not be null.
    explicit WhisperInitialPrompt(Sources *sources);

    std::optional<QString> forLanguage(const QString &language) const;
    std::optional<QString> appendVocabulary(const std::optional<QString> &prompt) const;
    static std::optional<QString> compose(const std::optional<QString> &base, const QString &vocabulary);

private:
    Sources *sources_;
};
