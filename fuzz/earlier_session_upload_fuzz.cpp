// The earlier sessions upload's readers of stored rows: the first byte chooses the reader, the rest
// is a JSON row.
// - even: a `sessions` row becomes the cloud session document, or is refused with the texts of
//   the upload (std::logic_error, std::invalid_argument); the document never holds a null value
//   and always names its user.
// - odd: a `highlights` row becomes a highlight (or std::invalid_argument) whose cloud document
//   carries its ten keys.
#include "support/quiet_qt.h"

#include "core/models/highlight.h"
#include "features/history/session_record_mapping.h"
#include "runtime/json_variant.h"

#include <firebase/value.h>

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    // A stored row as the App reads its text: through the bounded parse.
    const auto row = JsonVariant::parseText(input).value_or(nlohmann::ordered_json());
    if (!row.is_object()) return 0;
    if (data[0] % 2 == 0) {
        try {
            const firebase::Map doc = session_record::cloudDocumentOfRow(QStringLiteral("u1"), row);
            if (doc.value(u"userId").toString() != QLatin1String("u1")) std::abort();
            for (const auto &entry : doc) {
                if (entry.second.isNull()) std::abort();
            }
        } catch (const std::invalid_argument &) {
        } catch (const std::logic_error &) {
        }
        return 0;
    }
    try {
        const Highlight h = Highlight::fromJson(row);
        if (h.toFirestore().size() != 10) std::abort();
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
