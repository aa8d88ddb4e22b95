// A vector as the store reads it back or receives it: a stored or cloud model tag read back as a
// profile, and a wire map {"modelTag", "vector", "scale"} read for that profile (or the default
// one). The first byte picks the reader; the rest is the tag, or the map's JSON text.
// A damaged value gives none or the reader's own format error and nothing else.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/embedding_profile.h"
#include "runtime/json_variant.h"

#include <stdexcept>

namespace {

const EmbeddingProfile &defaultProfile() {
    static const EmbeddingProfile profile(QString(64, QLatin1Char('a')));
    return profile;
}

void readTag(std::string_view text) {
    const QString tag = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const std::optional<EmbeddingProfile> profile = EmbeddingProfile::fromTag(tag);
    if (profile && profile->tag() != tag) throw std::logic_error("a profile read back from a tag that is not its own");
}

void readWire(std::string_view text) {
    const std::optional<nlohmann::ordered_json> map = JsonVariant::parseText<nlohmann::ordered_json>(text);
    if (!map) return;
    const auto tag = map->is_object() ? map->find("modelTag") : map->end();
    std::optional<EmbeddingProfile> profile;
    if (map->is_object() && tag != map->end() && tag->is_string())
        profile = EmbeddingProfile::fromTag(QString::fromStdString(tag->get<std::string>()));
    try {
        const QuantizedEmbedding vector = QuantizedEmbedding::fromWire(*map, profile.value_or(defaultProfile()));
        if (vector.vector().size() != 768) throw std::logic_error("a vector of the wrong size was accepted");
        const QuantizedEmbedding again = QuantizedEmbedding::fromStored(vector.modelTag(), vector.vector(), vector.scale(), vector.profile());
        if (again.vector() != vector.vector()) throw std::logic_error("a vector does not survive its stored form");
    } catch (const EmbeddingFormatError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string_view rest = in.rest();
    if (reader == 0) readTag(rest);
    else readWire(rest);
    return 0;
}
