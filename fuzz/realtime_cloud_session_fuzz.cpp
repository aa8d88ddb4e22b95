// A followed session's cloud reads as the follow service takes them: the wire form of the session
// document's fields becomes the session views' map (as a cloud tick, a full document, or a partial
// one), the same bytes as the plain JSON of a hydrated session, and a list of highlight documents
// read one by one. Decoding may refuse with DecodeError, a highlight with std::invalid_argument;
// the session mapping refuses nothing and what it makes dumps as text.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/history/realtime_sync_service.h"

#include <firebase/rest_codec.h>

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

// Each highlight on its own, as the list reader skips the ones that do not read.
void readHighlights(const firebase::rest::Json &answer) {
    const auto readOne = [](const firebase::rest::Json &fields, int index) {
        const firebase::Map data = firebase::rest::decodeFields(fields, kRoot);
        try {
            (void)FirestoreSyncRepository::parseHighlight(QStringLiteral("h%1").arg(index), data, QStringLiteral("s1"));
        } catch (const std::invalid_argument &) {
            // A highlight that names what is wrong with it.
        }
    };
    if (!answer.is_array()) return readOne(answer, 0);
    int index = 0;
    for (const auto &item : answer) {
        try {
            readOne(item, index++);
        } catch (const firebase::rest::DecodeError &) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 4;
    const std::string_view rest = in.rest();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    try {
        switch (reader) {
        case 0:
        case 1: {
            const firebase::Map fields = firebase::rest::decodeFields(*json, kRoot);
            (void)RealtimeSyncService::mapRealtimeCloudSession(QStringLiteral("s1"), fields, reader == 0).dump();
            break;
        }
        case 2: (void)RealtimeSyncService::mapRealtimeCloudSession(QStringLiteral("s1"), *json, false).dump(); break;
        case 3: readHighlights(*json); break;
        }
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    }
    return 0;
}
