// The share documents as the share lists read them: the first byte chooses the reader, the rest
// is the wire form of a document's fields.
// - even: a `shares` document becomes a Share, or is refused with ShareRecordError.
// - odd: a `share_links` document becomes a ShareLink, or is refused the same way; its address
//   always names its own id, and a public link is never "used".
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/sharing/share_records.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");
const ShareHosts kHosts{QStringLiteral("https://app.example"), QStringLiteral("share.example"), QStringLiteral("share-eu.example")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string_view rest = in.rest();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    try {
        const firebase::Map fields = firebase::rest::decodeFields(*json, kRoot);
        if (reader == 0) {
            const Share share = Share::fromFirestore(fields, QStringLiteral("share-1"));
            if (!share.createdAt.isValid()) std::abort();
        } else {
            const ShareLink link = ShareLink::fromFirestore(fields, QStringLiteral("link-1"), kHosts);
            if (!link.displayUrl.endsWith(QStringLiteral("/link-1"))) std::abort();
            if (link.isPublic && link.isUsed()) std::abort();
            if (!link.createdAt.isValid()) std::abort();
            const PublicShareScope again = PublicShareScope::fromMap(link.scope.toMap());
            if (!(again == link.scope)) std::abort();
        }
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    } catch (const ShareRecordError &) {
        // A document of the wrong shape: the listener drops that snapshot.
    }
    return 0;
}
