#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The record kept beside a verified embedding model: its size in bytes, its modification time in
// microseconds since the epoch as the file system reports it, and its digest. A file matching
// its receipt is trusted without hashing.
struct EmbeddingModelReceipt {
    static constexpr int64_t kMaxTextBytes = 4096;
    qint64 size = 0;
    qint64 modified = 0;
    QString sha256;

    // {"size","modified","sha256"}, in that order.
    QString toText() const;
    // None for text that is not a JSON object with an integer "size", an integer "modified" and
    // a text "sha256", or is longer than kMaxTextBytes.
    static std::optional<EmbeddingModelReceipt> fromText(std::string_view text);
    bool operator==(const EmbeddingModelReceipt &) const = default;
};
