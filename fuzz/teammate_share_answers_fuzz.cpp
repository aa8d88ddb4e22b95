// The teammate share functions' answers as the App reads them: the first byte chooses the reader,
// the rest is the answer's JSON. Each either gives a record or refuses the whole answer with
// TeammateShareResponseException; a projection always names the session it was asked for.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/sharing/teammate_share_records.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 4;
    const std::string_view rest = in.rest();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    try {
        const firebase::Value value = firebase::rest::decodePlain(*json);
        if (!value.isMap()) return 0;
        const firebase::Map &answer = value.map();
        switch (reader) {
        case 0: {
            const sharing::TeammateShareListing listing = sharing::parseTeammateShareList(answer);
            for (const auto &row : listing.rows)
                if (!row.sharedAt.isValid()) std::abort();
            break;
        }
        case 1: {
            const sharing::SharedSessionProjection p = sharing::parseSharedSessionProjection(answer, {QStringLiteral("u1"), QStringLiteral("s1")});
            if (p.session.ownerUid != QLatin1String("u1") || p.session.sessionId != QLatin1String("s1")) std::abort();
            for (const auto &segment : p.transcriptSegments)
                if (segment.size() != 3 || !segment["speakerId"].is_number_integer()) std::abort();
            break;
        }
        case 2: sharing::parseTeammateSharePeople(answer); break;
        default: sharing::parseTeammateShareChange(answer); break;
        }
    } catch (const firebase::rest::DecodeError &) {
        // Nested deeper than the cloud layer decodes: refused before any reader.
    } catch (const sharing::TeammateShareResponseException &) {
        // An answer of the wrong shape: nothing of it is applied.
    }
    return 0;
}
