// The pronunciation front ends' data files: the English lexicon JSON and the gzip-compressed
// multilingual data file decode to a lexicon or a map, or are refused with an error.
#include "support/fuzz_input.h"

#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_english_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const bool compressed = in.byte() % 2;
    const std::string_view rest = in.rest();
    const QByteArrayView bytes(rest.data(), qsizetype(rest.size()));
    try {
        if (compressed) {
            const QByteArray text = orvane::gunzip(bytes, 64 << 20);
            orvane::jsonObject(text, "not an object");
        } else {
            const orvane::AppleLexicon lexicon(orvane::jsonObject(bytes, "not an object"));
            lexicon.lookup(QStringLiteral("Word"));
        }
    } catch (const std::exception &) {
    }
    return 0;
}
