// A session shared with the user as the sharing functions answer it: the wire form of its
// document's fields becomes a saved-session map, which always carries the shared marks.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/history/session_record_mapping.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json) return 0;
    try {
        const firebase::Map fields = firebase::rest::decodeFields(*json, QStringLiteral("projects/rozi-dev/databases/(default)/documents"));
        const nlohmann::ordered_json mapped = session_record::sessionOfSharedDocument(fields, QStringLiteral("owner"), QStringLiteral("session"));
        if (mapped.value("is_shared", false) != true || mapped.value("owner_id", std::string()) != "owner") std::abort();
        (void)mapped.dump();
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    }
    return 0;
}
