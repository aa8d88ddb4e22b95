#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A local language model the user added from a file.
struct CustomModelEntry {
    QString id;
    QString name;
    QString absolutePath;
    std::optional<QString> bookmarkBase64;
    qint64 fileSizeBytes = 0;
    // ISO-8601 text as stored (kept verbatim so sub-millisecond digits survive a rewrite).
    QString addedAt;
    std::optional<QString> quantization;
    std::optional<QString> sizeLabel;

    bool operator==(const CustomModelEntry &) const = default;

    // Throws CustomModelEntryError on a missing or mistyped required field.
    static CustomModelEntry fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

struct CustomModelEntryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
