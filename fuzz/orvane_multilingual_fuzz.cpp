// The multilingual network file: any bytes load or are refused with an error; a loaded network
// predicts and composes text without reading out of range.
#include "support/fuzz_input.h"

#include "features/read_aloud/orvane_ctc_network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The corpus files carry this identity so that the fuzzer gets past the source check.
    static const QString kSource(64, u'f');
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const orvane::CtcNetwork network(bytes, kSource);
        network.nfc(QStringLiteral("e\u0301 \u1112\u1161\u11ab \u00e9"));
        try {
            network.predict({{0, 1, 2}, {3}});
        } catch (const std::exception &) {
        }
    } catch (const std::exception &) {
    }
    return 0;
}
