// The English word model's weights file: any bytes (padded with zeros to the file's fixed size)
// load or are refused with an error; a loaded model decodes a word without reading out of range.
#include "support/fuzz_input.h"

#include "features/read_aloud/orvane_bart_g2p.h"

#include <cstring>

namespace {

nlohmann::ordered_json vocabulary() {
    nlohmann::ordered_json graphemes = nlohmann::ordered_json::object();
    for (int i = 0; i < 26; ++i) graphemes[std::string(1, char('a' + i))] = 4 + i;
    nlohmann::ordered_json phones = nlohmann::ordered_json::object();
    for (int id = 4; id <= 49; ++id) phones[std::to_string(id)] = std::string(1, char('A' + (id - 4) % 26));
    return {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phones}, {"bos", 1}, {"eos", 2}, {"pad", 0}, {"unk", 3},
            {"format_version", 1}, {"max_input_tokens", 64}, {"max_decoder_steps", 64}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const nlohmann::ordered_json kVocabulary = vocabulary();
    if (size > size_t(orvane::BartG2p::kFileBytes)) return 0;
    QByteArray file(orvane::BartG2p::kFileBytes, '\0');
    std::memcpy(file.data(), data, size);
    try {
        const orvane::BartG2p model(file, kVocabulary);
        try {
            model.phonemes(model.decode(QStringLiteral("word")));
        } catch (const std::exception &) {
        }
    } catch (const std::exception &) {
    }
    return 0;
}
