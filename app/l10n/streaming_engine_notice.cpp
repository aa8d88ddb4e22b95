/*
 * Picks ready-made texts by comparing the engine tag with exact strings; nothing is translated or
 * stored here.
 */
#include "l10n/streaming_engine_notice.h"

QString streamingEngineNoticeText(const QString &multilingualNotice, const QString &englishOnlyNotice,
                                  const QString &parakeetNotice, const QString &engineTag) {
    if (engineTag == u"nemotron_multilingual") return multilingualNotice;
    if (engineTag == u"nemotron") return englishOnlyNotice;
    return parakeetNotice;
}

std::optional<QString> streamingEngineDetectedLanguageStatusText(const QString &detectedLabel,
                                                                 const QString &detectedLanguage,
                                                                 const QString &languageLabel,
                                                                 const QString &engineTag) {
    // Trimmed before the test, so a language of only spaces counts as none. With the labels
    // "Detected" and "language", " de " gives "Detected language: de".
    const QString language = detectedLanguage.trimmed();
    if (engineTag != u"nemotron_multilingual" || language.isEmpty()) return std::nullopt;
    return detectedLabel + u' ' + languageLabel + QStringLiteral(": ") + language;
}
