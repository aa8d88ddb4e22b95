#pragma once

#include <QString>

#include <optional>

// The four read-aloud voices, in the order forLanguage searches them.
enum class AnswerSpeechVoice { english, hindi, french, spanish };

namespace answer_speech {

struct VoiceInfo {
    AnswerSpeechVoice voice;
    const char *name;       // "english"
    const char *language;   // "en"
    const char *voiceName;  // the host's voice, "af_heart"
    // The voice's row in the on-device voice table; it must match the delivered voice file.
    int speakerId;
};

inline constexpr VoiceInfo kVoices[] = {
    {AnswerSpeechVoice::english, "english", "en", "af_heart", 3},
    {AnswerSpeechVoice::hindi, "hindi", "hi", "hf_alpha", 32},
    {AnswerSpeechVoice::french, "french", "fr", "ff_siwis", 31},
    {AnswerSpeechVoice::spanish, "spanish", "es", "em_alex", 29},
};

const VoiceInfo &infoOf(AnswerSpeechVoice voice);
inline QString languageOf(AnswerSpeechVoice voice) { return QString::fromLatin1(infoOf(voice).language); }
inline QString voiceNameOf(AnswerSpeechVoice voice) { return QString::fromLatin1(infoOf(voice).voiceName); }
// "AnswerSpeechVoice.french".
QString textOf(AnswerSpeechVoice voice);

// The voice of an interface language: lower-cased and cut at the first "-" or "_" ("en-GB" and
// "en_US" give english, "ES" spanish); none for another language or no code.
std::optional<AnswerSpeechVoice> voiceForLanguage(const std::optional<QString> &code);

}  // namespace answer_speech
