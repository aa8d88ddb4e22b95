#include "features/speech/engines/whisper_initial_prompt.h"

#include "runtime/logger.h"

#include <QStringList>

#include <stdexcept>

namespace {

bool shouldUsePromptForLanguage(const QString &code) {
    static const QStringList kCodes{"th", "hi", "zh-HK", "zh-TW", "zh", "ja", "ko", "ar", "af", "pt-BR", "pt-PT"};
    return kCodes.contains(code);
}

}  // namespace

WhisperInitialPrompt::WhisperInitialPrompt(Sources *sources) : sources_(sources) {
    if (!sources_) throw std::invalid_argument("WhisperInitialPrompt needs its sources");
}

std::optional<QString> WhisperInitialPrompt::forLanguage(const QString &language) const {
    std::optional<QString> basePrompt;
    if (shouldUsePromptForLanguage(language)) {
        try {
            basePrompt = sources_->welcomePrompt(language);
            logger().i(QStringLiteral("Using initial prompt for %1 from welcome prompt library: %2").arg(language, *basePrompt));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error getting welcome prompt, falling back to empty prompt"), LogError(e));
            basePrompt = QString();
        }
    }
    return appendVocabulary(basePrompt);
}

std::optional<QString> WhisperInitialPrompt::appendVocabulary(const std::optional<QString> &prompt) const {
    try {
        const std::optional<QString> vocabulary = sources_->vocabularyPrompt();
        if (!vocabulary) {
            logger().w(QStringLiteral("CustomVocabularyController not registered; Whisper prompt will carry no vocabulary"));
            return prompt;
        }
        if (!vocabulary->isEmpty()) {
            logger().i(QStringLiteral("Added %1 vocabulary terms to Whisper prompt").arg(vocabulary->split(QStringLiteral(", ")).size()));
            return compose(prompt, *vocabulary);
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not apply custom vocabulary to Whisper prompt: ") + QString::fromStdString(e.what()));
    }
    return prompt;
}

std::optional<QString> WhisperInitialPrompt::compose(const std::optional<QString> &base, const QString &vocabulary) {
    if (vocabulary.isEmpty()) return base;
    if (base && !base->isEmpty()) return *base + QLatin1Char(' ') + vocabulary;
    return vocabulary;
}
