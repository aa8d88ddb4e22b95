// A company context answer of the team functions: the first byte picks the decoder (context,
// file or search index), the rest is the map's JSON text. A damaged answer gives the decoders' own
// format error and nothing else; an accepted one keeps its counts whole and its flags plain.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/company_context.h"
#include "runtime/json_variant.h"

#include <stdexcept>

namespace {

void checkFile(const CompanyContextFile &file) {
    if (file.updatedAt.timeSpec() != Qt::UTC) throw std::logic_error("a file time that is not UTC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 3;
    const std::optional<nlohmann::ordered_json> map = JsonVariant::parseText<nlohmann::ordered_json>(in.rest());
    if (!map) return 0;
    try {
        if (reader == 0) {
            const CompanyContext context = CompanyContext::fromMap(*map);
            for (const CompanyContextFile &file : context.files) checkFile(file);
        } else if (reader == 1) {
            checkFile(CompanyContextFile::fromMap(*map));
        } else {
            CompanyContextSearchIndex::fromMap(*map);
        }
    } catch (const CompanyContextFormatError &) {
    }
    return 0;
}
