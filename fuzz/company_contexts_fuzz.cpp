// A company context answer of the team functions: the first byte picks the decoder (context,
// file, search index, a file's passage page or its vector page), the rest is the map's JSON text. A damaged answer gives the decoders' own
// format error and nothing else; an accepted one keeps its counts whole and its flags plain.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/company_context.h"
#include "runtime/json_variant.h"

#include <stdexcept>

namespace {

// The JSON text as the callable client hands it over.
firebase::Value callableValue(const nlohmann::ordered_json &json) {
    if (json.is_object()) {
        firebase::Map map;
        for (const auto &[key, value] : json.items()) map.set(QString::fromStdString(key), callableValue(value));
        return firebase::Value(map);
    }
    if (json.is_array()) {
        firebase::Array array;
        for (const auto &value : json) array.push_back(callableValue(value));
        return firebase::Value(array);
    }
    if (json.is_string()) return firebase::Value(QString::fromStdString(json.get<std::string>()));
    if (json.is_boolean()) return firebase::Value(json.get<bool>());
    if (json.is_number_integer() && !json.is_number_unsigned()) return firebase::Value(qint64(json.get<std::int64_t>()));
    if (json.is_number()) return firebase::Value(json.get<double>());
    return firebase::Value();
}

const EmbeddingProfile &profile() {
    static const EmbeddingProfile p(QString(64, QLatin1Char('a')));
    return p;
}

void checkFile(const CompanyContextFile &file) {
    if (file.updatedAt.timeSpec() != Qt::UTC) throw std::logic_error("a file time that is not UTC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 5;
    const std::optional<nlohmann::ordered_json> map = JsonVariant::parseText<nlohmann::ordered_json>(in.rest());
    if (!map) return 0;
    try {
        if (reader == 0) {
            const CompanyContext context = CompanyContext::fromMap(*map);
            for (const CompanyContextFile &file : context.files) checkFile(file);
        } else if (reader == 1) {
            checkFile(CompanyContextFile::fromMap(*map));
        } else if (reader == 2) {
            CompanyContextSearchIndex::fromMap(*map);
        } else if (reader == 4) {
            const firebase::Value page = callableValue(*map);
            if (!page.isMap()) return 0;
            const AttachmentStore::VectorEntries vectors = companyVectorPage(page.map(), profile());
            if (vectors.size() > 100) throw std::logic_error("a vector page of more than 100 entries");
            for (const auto &[ordinal, entry] : vectors)
                if (ordinal < 0 || entry.second.modelTag() != profile().tag()) throw std::logic_error("a vector that is not the file's");
        } else {
            qint64 count = 0;
            const QList<AttachmentChunk> page = companyChunkPage(*map, QStringLiteral("u1"), QStringLiteral("f1"), &count);
            if (count != page.size()) throw std::logic_error("a page whose ordinals do not run on");
        }
    } catch (const CompanyContextFormatError &) {
    }
    return 0;
}
