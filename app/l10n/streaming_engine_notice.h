#pragma once

// The notices shown under the choice of an on-device streaming speech engine.

#include <QString>

#include <optional>

// The multilingual notice for "nemotron_multilingual", the English-only notice for "nemotron",
// else the Parakeet notice.
QString streamingEngineNoticeText(const QString &multilingualNotice, const QString &englishOnlyNotice,
                                  const QString &parakeetNotice, const QString &engineTag);

// "<detected label> <language label>: <language>" for "nemotron_multilingual" with a detected
// language that is not blank; nothing otherwise.
std::optional<QString> streamingEngineDetectedLanguageStatusText(const QString &detectedLabel,
                                                                 const QString &detectedLanguage,
                                                                 const QString &languageLabel,
                                                                 const QString &engineTag);
