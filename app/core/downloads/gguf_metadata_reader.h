#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

// The result of every model-file check.
struct ModelValidationResult {
    bool isValid = false;
    std::optional<QString> errorMessage;

    static ModelValidationResult valid() { return {true, std::nullopt}; }
    static ModelValidationResult invalid(QString message) { return {false, std::move(message)}; }
};

// What the App reads from a GGUF file's metadata for its card.
struct GgufMetadata {
    std::optional<QString> quantization;  // the name of "general.file_type"
    std::optional<QString> sizeLabel;     // "general.size_label", at most 64 characters
};

// The acceptance check of a GGUF file: it exists, starts with "GGUF" and reaches the expected
// minimum size. Never throws; reads 4 bytes.
ModelValidationResult validateGgufFile(const QString &path, std::optional<int64_t> expectedMinSize = std::nullopt);

// The quantisation and size label from the first MiB of a GGUF file of version 3, or nothing
// when the bytes break any rule (bounds, nesting, UTF-8, unknown types).
std::optional<GgufMetadata> parseGgufMetadata(const QByteArray &prefix);

// The length of the vectors a GGUF file of version 3 gives: "<general.architecture>.embedding_length"
// from the first MiB of the file. Nothing when either key is missing before it, of another type, or
// the bytes break any rule; reading stops at the first key after both are known.
std::optional<qint64> parseGgufEmbeddingLength(const QByteArray &prefix);
// The same of the file at `path`, read on a worker thread; nothing when it cannot be read.
QCoro::Task<std::optional<qint64>> readGgufEmbeddingLength(QString path);

// Reads and parses the file on a worker thread, waiting at most 5 seconds; never throws.
QCoro::Task<std::optional<GgufMetadata>> readGgufMetadata(QString path);

// "4-bit" for Q4_K_M, "16-bit" for F16; nothing for BF16, an empty or unknown name.
std::optional<QString> quantizationBitDepthLabel(const QString &quantization);
