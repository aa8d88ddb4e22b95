#pragma once

// Translation of meeting-language codes into the codes each speech engine expects.

#include <QString>

namespace speech_language_codes {

// Whisper: "zh-HK" → "zh", every other code unchanged.
QString whisperLanguageCode(const QString &code);
// Whether the Whisper engine starts with a prompt written in the meeting language.
bool shouldUsePromptForLanguage(const QString &code);
bool isWhisperLargeRecommendedForLanguage(const QString &code);
bool isWhisperRecommendedOnMobile(const QString &code);

// OpenAI transcription: "zh-HK" → "yue", "pt-BR"/"pt-PT" → "pt", else the language part.
QString openAiLanguageCode(const QString &code);

// Nemotron: the canonical locale with a default region for bare languages ("en" → "en-US",
// "no" → "nb-NO"); "" for an empty code.
QString nemotronLanguageCode(const QString &code);
bool isNemotronLanguageSupported(const QString &code);

}  // namespace speech_language_codes
