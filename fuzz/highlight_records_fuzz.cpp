// The stored and exchanged forms of a highlight as the loaders read them: the first byte chooses
// the reader, the rest is its input.
// - even: a local `highlights` row (JSON text, through the bounded parse) becomes a highlight, or is
//   refused with std::invalid_argument; what it makes writes its twelve row keys and ten cloud keys.
// - odd: the wire form of a cloud document's fields (refused only by the codec's DecodeError)
//   always becomes a highlight whose ids are the document id and whose `timestamp` ends in "Z".
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/highlight.h"
#include "runtime/json_variant.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <stdexcept>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

void checkWrittenForms(const Highlight &h) {
    if (h.toJson().size() != 12) std::abort();
    if (h.toFirestore().size() != 10) std::abort();
    if (h.toFirestoreMap().size() != 10) std::abort();
    (void)h.formatForSharing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string_view rest = in.rest();
    if (reader == 0) {
        const auto row = JsonVariant::parseText(std::string(rest)).value_or(nlohmann::ordered_json());
        if (!row.is_object()) return 0;
        try {
            checkWrittenForms(Highlight::fromJson(row));
        } catch (const std::invalid_argument &) {
            // A row that cannot be a highlight: the loader skips it.
        }
        return 0;
    }
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    try {
        const firebase::Map fields = firebase::rest::decodeFields(*json, kRoot);
        const Highlight h = Highlight::fromFirestore(QStringLiteral("h1"), fields);
        if (h.localId != QStringLiteral("h1") || h.firestoreId != QStringLiteral("h1")) std::abort();
        if (!h.toFirestoreMap().value(u"timestamp").toString().endsWith(QLatin1Char('Z'))) std::abort();
        checkWrittenForms(h);
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    }
    return 0;
}
