// A topic overview as the App reads model output and stored overviews. The first byte chooses:
// - even: the stored-JSON reader (tryParse) over the rest; a result is written back and must read
//   again to the same text.
// - odd: the streamed reader with its decoder; each next byte gives the length of the next chunk,
//   so the fuzzer chooses where the answer is split. The same answer fed whole must give the same
//   updates, and no update may follow a done one.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/topic_overview/topic_overview_response.h"
#include "core/topic_overview/topic_overview_stream_decoder.h"

#include <cstdlib>

namespace {

struct Outcome {
    QStringList trace;
    bool failed = false;
};

Outcome decode(const QStringList &chunks) {
    Outcome out;
    bool done = false;
    TopicOverviewStreamDecoder decoder(QStringLiteral("business_meetings"), 3, [&](const TopicOverviewStreamUpdate &u) {
        if (done) std::abort();
        done = u.done;
        out.trace << u.response.toJsonText();
    });
    try {
        for (const QString &chunk : chunks) decoder.feed(chunk);
        decoder.finish();
    } catch (const TopicOverviewParseError &) {
        out.failed = true;
    }
    if (out.failed == done) std::abort();  // exactly one of: an error, or a done update
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    if (in.byte() % 2 == 0) {
        const std::string rest(in.rest());
        const auto parsed = TopicOverviewResponse::tryParse(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        if (parsed) {
            const QString stored = parsed->toJsonText();
            const auto again = TopicOverviewResponse::tryParse(stored);
            if (!again || again->toJsonText() != stored) std::abort();
            (void)parsed->formatForSharing(true);
        }
        return 0;
    }
    // Chunk lengths first (one byte each, up to 16 chunks), then the text.
    const int count = in.byte() % 16;
    std::vector<int> lengths;
    for (int i = 0; i < count; ++i) lengths.push_back(in.byte());
    const std::string rest(in.rest());
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    QStringList chunks;
    qsizetype at = 0;
    for (const int length : lengths) {
        chunks << text.mid(at, length);
        at += length;
    }
    if (at < text.size()) chunks << text.mid(at);
    const Outcome split = decode(chunks);
    const Outcome whole = decode({text});
    if (split.failed != whole.failed || split.trace != whole.trace) std::abort();
    return 0;
}
