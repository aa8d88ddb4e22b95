// The English voice's text chain over model-written answers: the number normaliser and the front
// end either give chunks within the limit or refuse with an error.
#include "support/fuzz_input.h"

#include "features/read_aloud/answer_speech_text.h"
#include "features/read_aloud/orvane_english_frontend.h"
#include "features/read_aloud/orvane_number_normalizer.h"

namespace {

const orvane::EnglishFrontend &frontend() {
    static const orvane::EnglishFrontend instance(
        orvane::AppleLexicon({{"lower", {{"hello", {"h", "e"}}, {"three", {"t"}}}}, {"caseSensitive", {{"A", {"a"}}, {"B", {"b"}}}}}),
        [](const QString &word) { return word.left(8); },
        [] {
            std::set<char32_t> symbols;
            for (char32_t c = 0x20; c < 0x7f; ++c) symbols.insert(c);
            return symbols;
        }());
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        orvane::EnglishNumberNormalizer().normalize(text);
    } catch (const std::exception &) {
    }
    try {
        for (const auto &chunk : frontend().phonemize(text, [] { return false; }).chunks)
            if (chunk.empty() || int(chunk.size()) > answer_speech::kChunkLimit) __builtin_trap();
    } catch (const std::exception &) {
    }
    return 0;
}
