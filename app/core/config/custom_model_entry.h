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

    // Whether a selection id names a user-added file ("custom:…", case-sensitive).
    static bool isCustomId(const QString &id) { return id.startsWith(QLatin1String("custom:")); }
    // The same entry with new metadata; a value not given keeps the old one.
    CustomModelEntry copyWith(std::optional<QString> newQuantization, std::optional<QString> newSizeLabel) const {
        CustomModelEntry copy = *this;
        if (newQuantization) copy.quantization = std::move(newQuantization);
        if (newSizeLabel) copy.sizeLabel = std::move(newSizeLabel);
        return copy;
    }

    // Throws CustomModelEntryError on a missing or mistyped required field.
    static CustomModelEntry fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

struct CustomModelEntryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
