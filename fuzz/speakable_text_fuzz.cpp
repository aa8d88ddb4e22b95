// The read-aloud text chain over model-written answers: any bytes become speakable text and
// spelled numbers without crashing, and the chunker either cuts within its limit or refuses
// with its one error.
#include "support/fuzz_input.h"

#include "features/read_aloud/answer_speech_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kLanguages[] = {"fr", "es", "hi", "en"};
    rozi_fuzz::FuzzInput in(data, size);
    const QString language = QString::fromLatin1(kLanguages[in.byte() % 4]);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const QString spoken = answer_speech::normalizeOrvaneNumberSeparators(answer_speech::speakableText(text), language);
    std::vector<char32_t> codePoints;
    for (char32_t c : spoken.toUcs4()) codePoints.push_back(c);
    try {
        for (const auto &chunk : answer_speech::answerSpeechChunks(codePoints)) {
            if (chunk.empty() || int(chunk.size()) > answer_speech::kChunkLimit) __builtin_trap();
            if (chunk.front() == U' ' || chunk.back() == U' ') __builtin_trap();
        }
    } catch (const AnswerSpeechFormatError &) {
    }
    return 0;
}
