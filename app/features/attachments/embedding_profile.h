#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

// A stored or received vector that cannot be read: its tag, encoding or bytes are wrong.
class EmbeddingFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How text becomes a vector: the model file's digest, the dimensions, the input prefixes, the
// special-token policy and the runtime revision. Two profiles are the same exactly when their tags
// are equal.
class EmbeddingProfile {
public:
    static constexpr const char *kDefaultRuntimeRevision = "898223b70df6f644f31e961e1b8317f5a227a4d4";

    struct Options {
        qint64 dimensions = 768;
        QString documentPrefix = QStringLiteral("title: ");
        QString documentSeparator = QStringLiteral(" | text: ");
        QString queryPrefix = QStringLiteral("task: search result | query: ");
        QString specialTokenPolicy = QStringLiteral("gguf-bos-eos");
        QString runtimeRevision = QString::fromLatin1(kDefaultRuntimeRevision);
    };

    // Throws std::invalid_argument("Invalid embedding profile") for a digest that is not 64
    // lower-case hexadecimal characters, dimensions other than 768, or an empty token policy or
    // revision.
    explicit EmbeddingProfile(QString modelSha256);
    EmbeddingProfile(QString modelSha256, Options options);

    // "eg2:" and the compact JSON list of the profile's ten elements.
    const QString &tag() const { return tag_; }
    QString documentInput(const QString &displayName, const QString &passageText) const;
    QString queryInput(const QString &query) const;
    // Lower-case hexadecimal SHA-256 of the UTF-8 document input.
    QString inputHash(const QString &displayName, const QString &passageText) const;
    qint64 dimensions() const { return options_.dimensions; }

    // The profile a stored tag names; none for any text that is no valid profile's exact tag.
    static std::optional<EmbeddingProfile> fromTag(const QString &tag);

    bool operator==(const EmbeddingProfile &other) const { return tag() == other.tag(); }

private:
    QString buildTag() const;

    QString modelSha256_;
    Options options_;
    QString tag_;  // built once: every cosine compares the tags
};

// One vector of a profile: one signed byte a dimension and the quantisation scale.
class QuantizedEmbedding {
public:
    QuantizedEmbedding(EmbeddingProfile profile, QByteArray vector, double scale);

    const EmbeddingProfile &profile() const { return profile_; }
    const QByteArray &vector() const { return vector_; }
    double scale() const { return scale_; }
    const QString &modelTag() const { return profile_.tag(); }

    // Reads {"modelTag", "vector" (padded Base64), "scale"} for `profile`; EmbeddingFormatError
    // "Invalid embedding value", "Invalid embedding encoding" or "Invalid embedding bytes".
    static QuantizedEmbedding fromWire(const nlohmann::ordered_json &map, const EmbeddingProfile &profile);
    // Quantises the model's float output: L2-normalised, then rounded (halves away from zero) to
    // -127..127 steps of the largest magnitude / 127. EmbeddingFormatError "Invalid embedding
    // output", "Invalid embedding norm" or "Invalid embedding scale".
    static QuantizedEmbedding fromFloat32(const EmbeddingProfile &profile, const std::vector<float> &floats);
    // The stored form of a vector row: bytes and scale under a tag.
    static QuantizedEmbedding fromStored(const QString &modelTag, const QByteArray &bytes, double scale, const EmbeddingProfile &profile);

    // The cosine of the two byte directions (scales do not enter), clamped to [-1, 1]. Vectors of
    // different profiles are never compared: std::invalid_argument("Incompatible embedding profiles").
    double cosine(const QuantizedEmbedding &other) const;
    // The same cosine with stored bytes looked at in place (checked with `readableBytes`), read as a
    // vector of this profile: the caller answers for their tag before it relies on the result.
    double cosine(QByteArrayView storedBytes) const;
    // Whether stored bytes can be a vector of `profile`: one byte a dimension, not all zero.
    static bool readableBytes(QByteArrayView bytes, const EmbeddingProfile &profile);

private:
    EmbeddingProfile profile_;
    QByteArray vector_;
    double scale_;
    // The squared norm of the bytes, summed once: a query's cosine with every stored vector of a
    // scan needs only the dot product and the stored vector's own norm.
    std::int64_t norm2_;
};

// The exact integer sums a cosine of two int8 vectors is built from: the dot product and both
// squared norms of the first n bytes.
struct Int8Sums {
    std::int64_t dot = 0, a2 = 0, b2 = 0;
    bool operator==(const Int8Sums &) const = default;
};
// One byte at a time, as on a processor without SSE2.
Int8Sums int8SumsScalar(const signed char *a, const signed char *b, qsizetype n);
// Sixteen bytes at a time where the processor has SSE2; always the same sums as the scalar form.
Int8Sums int8Sums(const signed char *a, const signed char *b, qsizetype n);
// The dot product and the second vector's squared norm only (a2 stays 0), for a first vector whose
// norm is known: thirty-two bytes at a time where the processor has AVX2, else as int8Sums.
Int8Sums int8DotAndNorm(const signed char *a, const signed char *b, qsizetype n);
