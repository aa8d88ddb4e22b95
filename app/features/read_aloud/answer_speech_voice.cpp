/*
 * Finds voices by scanning kVoices, so that table alone decides names, languages and speaker rows.
 */
#include "features/read_aloud/answer_speech_voice.h"

#include <QRegularExpression>

namespace answer_speech {

const VoiceInfo &infoOf(AnswerSpeechVoice voice) {
    for (const VoiceInfo &info : kVoices)
        if (info.voice == voice) return info;
    // A value without a row gets the first one, English.
    return kVoices[0];
}

QString textOf(AnswerSpeechVoice voice) { return QStringLiteral("AnswerSpeechVoice.") + QString::fromLatin1(infoOf(voice).name); }

std::optional<AnswerSpeechVoice> voiceForLanguage(const std::optional<QString> &code) {
    if (!code) return std::nullopt;
    QString base = code->toLower();
    const qsizetype cut = base.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    // Without a separator the whole code is compared, so "eng" matches no voice.
    if (cut >= 0) base.truncate(cut);
    for (const VoiceInfo &info : kVoices)
        if (base == QLatin1String(info.language)) return info.voice;
    return std::nullopt;
}

}  // namespace answer_speech
