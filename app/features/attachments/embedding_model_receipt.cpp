/*
 * Converts a receipt to JSON text and back. Reading either yields all three fields or none, so a
 * caller never sees a partly filled receipt.
 */
#include "features/attachments/embedding_model_receipt.h"

#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

QString EmbeddingModelReceipt::toText() const {
    nlohmann::ordered_json o;
    o["size"] = size;
    o["modified"] = modified;
    o["sha256"] = sha256.toStdString();
    return QString::fromStdString(o.dump());
}

std::optional<EmbeddingModelReceipt> EmbeddingModelReceipt::fromText(std::string_view text) {
    // Checked before parsing, so oversized text costs no parse; exactly 4096 bytes still passes.
    if (int64_t(text.size()) > kMaxTextBytes) return std::nullopt;
    const auto parsed = JsonVariant::parseText<nlohmann::ordered_json>(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto size = parsed->find("size");
    const auto modified = parsed->find("modified");
    const auto sha = parsed->find("sha256");
    // Each end() test must come before the type test that dereferences the iterator. A number
    // written as 12.0 is a float and is refused.
    if (size == parsed->end() || !size->is_number_integer() || modified == parsed->end() || !modified->is_number_integer() ||
        sha == parsed->end() || !sha->is_string())
        return std::nullopt;
    EmbeddingModelReceipt r;
    r.size = size->get<qint64>();
    r.modified = modified->get<qint64>();
    r.sha256 = QString::fromStdString(sha->get<std::string>());
    return r;
}
