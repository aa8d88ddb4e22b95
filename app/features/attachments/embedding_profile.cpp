/*
 * Names embedding profiles by a text tag, reduces float vectors to signed bytes and compares those
 * by cosine. A vector comes from model output, wire JSON or a stored row; each of these factories
 * checks its input before calling the constructor, which checks nothing itself and sums the
 * squared norm. The cosine then needs only integer sums, taken by AVX2, SSE2 or scalar code, which
 * agree exactly because no rounding occurs. Equal tags are the condition for comparing two
 * vectors.
 */
#include "features/attachments/embedding_profile.h"

#include "runtime/json_variant.h"
#include "runtime/sha256.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

EmbeddingProfile::EmbeddingProfile(QString modelSha256) : EmbeddingProfile(std::move(modelSha256), Options()) {}

EmbeddingProfile::EmbeddingProfile(QString modelSha256, Options options) : modelSha256_(std::move(modelSha256)), options_(std::move(options)) {
    // The anchors bind the match to the whole string, so a digest followed by a line break fails
    // too.
    static const QRegularExpression digest(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    // The members are tested, not the parameters, whose contents have been moved away by now.
    if (!digest.match(modelSha256_).hasMatch() || options_.dimensions != 768 || options_.specialTokenPolicy.isEmpty() ||
        options_.runtimeRevision.isEmpty())
        throw std::invalid_argument("Invalid embedding profile");
    // Comes last because buildTag() reads the digest and options already stored and checked.
    tag_ = buildTag();
}

// The order and the three fixed names are a format that fromTag() reads by position. Changing an
// element, its place or its spelling makes tags already stored unreadable and their vectors
// incompatible.
QString EmbeddingProfile::buildTag() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    list.push_back(modelSha256_.toStdString());
    list.push_back(options_.dimensions);
    list.push_back(options_.documentPrefix.toStdString());
    list.push_back(options_.documentSeparator.toStdString());
    list.push_back(options_.queryPrefix.toStdString());
    list.push_back(options_.specialTokenPolicy.toStdString());
    list.push_back("mean");
    list.push_back("float32-l2");
    list.push_back("int8-maxabs-v1");
    list.push_back(options_.runtimeRevision.toStdString());
    // An indent of -1 writes the list without spaces or line breaks, so equal profiles give equal
    // text. The replace handler substitutes invalid UTF-8 where the default would throw.
    return QStringLiteral("eg2:") + QString::fromStdString(list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString EmbeddingProfile::documentInput(const QString &displayName, const QString &passageText) const {
    return options_.documentPrefix + displayName + options_.documentSeparator + passageText;
}

QString EmbeddingProfile::queryInput(const QString &query) const { return options_.queryPrefix + query; }

// The hash covers the prefix and separator as well as the name and passage, so a change to any of
// them gives another hash. The model digest does not enter.
QString EmbeddingProfile::inputHash(const QString &displayName, const QString &passageText) const {
    return sha256Hex(documentInput(displayName, passageText).toUtf8());
}

std::optional<EmbeddingProfile> EmbeddingProfile::fromTag(const QString &tag) {
    if (!tag.startsWith(QStringLiteral("eg2:"))) return std::nullopt;
    // Four is the length of "eg2:".
    const std::string body = tag.mid(4).toStdString();
    const std::optional<nlohmann::ordered_json> list = JsonVariant::parseText<nlohmann::ordered_json>(body);
    if (!list || !list->is_array() || list->size() != 10) return std::nullopt;
    const auto &l = *list;
    // These positions hold the digest, the three input texts, the token policy and the runtime
    // revision. Their types are checked before text() reads them, because get() throws a JSON type
    // error that the catch below does not take.
    for (int i : {0, 2, 3, 4, 5, 9})
        if (!l[std::size_t(i)].is_string()) return std::nullopt;
    if (!l[1].is_number_integer() || l[6] != "mean" || l[7] != "float32-l2" || l[8] != "int8-maxabs-v1") return std::nullopt;
    const auto text = [&](std::size_t i) { return QString::fromStdString(l[i].get<std::string>()); };
    Options o;
    o.dimensions = l[1].get<qint64>();
    o.documentPrefix = text(2);
    o.documentSeparator = text(3);
    o.queryPrefix = text(4);
    o.specialTokenPolicy = text(5);
    o.runtimeRevision = text(9);
    // The constructor repeats its own checks on the digest, dimensions, policy and revision, and
    // its exception becomes "no profile" here.
    try {
        EmbeddingProfile profile(text(0), o);
        // Building the tag again accepts one spelling only. A list with a space after a comma
        // parses to the same ten elements but gives a different text, and is refused.
        if (profile.tag() != tag) return std::nullopt;
        return profile;
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

QuantizedEmbedding::QuantizedEmbedding(EmbeddingProfile profile, QByteArray vector, double scale)
    : profile_(std::move(profile)), vector_(std::move(vector)), scale_(scale) {
    const auto *bytes = reinterpret_cast<const signed char *>(vector_.constData());
    // The vector multiplied by itself gives its squared norm: bytes 3 and -4 give 9 + 16 = 25. The
    // member is read because the parameter has been moved from.
    norm2_ = int8DotAndNorm(bytes, bytes, vector_.size()).b2;
}

namespace {

void checkBytes(const QByteArray &bytes, const EmbeddingProfile &profile) {
    if (!QuantizedEmbedding::readableBytes(bytes, profile)) throw EmbeddingFormatError("Invalid embedding bytes");
}

}  // namespace

// Checks go from cheap to costly: shape and tag, then scale, then Base64, then the decoded bytes.
// A vector made for another profile is refused by its tag before its bytes are looked at.
QuantizedEmbedding QuantizedEmbedding::fromWire(const nlohmann::ordered_json &map, const EmbeddingProfile &profile) {
    if (!map.is_object()) throw EmbeddingFormatError("Invalid embedding value");
    const auto tag = map.find("modelTag");
    const auto vector = map.find("vector");
    const auto scale = map.find("scale");
    // Each iterator is compared with end() before it is dereferenced, so the order within this
    // condition matters.
    if (tag == map.end() || !tag->is_string() || QString::fromStdString(tag->get<std::string>()) != profile.tag() || vector == map.end() ||
        !vector->is_string() || scale == map.end() || !scale->is_number())
        throw EmbeddingFormatError("Invalid embedding value");
    const double s = scale->get<double>();
    // The finite test is needed as well, since NaN would pass the comparison with zero.
    if (!std::isfinite(s) || s <= 0) throw EmbeddingFormatError("Invalid embedding value");
    const QByteArray text = QByteArray::fromStdString(vector->get<std::string>());
    // The option makes a foreign character an error; by default Qt skips it and decodes the rest.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw EmbeddingFormatError("Invalid embedding encoding");
    checkBytes(*decoded, profile);
    return QuantizedEmbedding(profile, *decoded, s);
}

QuantizedEmbedding QuantizedEmbedding::fromStored(const QString &modelTag, const QByteArray &bytes, double scale, const EmbeddingProfile &profile) {
    // The wire form's checks without its encoding: every stored row of a vector scan passes here.
    if (modelTag != profile.tag() || !std::isfinite(scale) || scale <= 0) throw EmbeddingFormatError("Invalid embedding value");
    checkBytes(bytes, profile);
    return QuantizedEmbedding(profile, bytes, scale);
}

QuantizedEmbedding QuantizedEmbedding::fromFloat32(const EmbeddingProfile &profile, const std::vector<float> &floats) {
    const std::size_t n = std::size_t(profile.dimensions());
    if (floats.size() != n || !std::all_of(floats.begin(), floats.end(), [](float f) { return std::isfinite(f); }))
        throw EmbeddingFormatError("Invalid embedding output");
    double sum = 0;
    // Summed as doubles because the square of a large finite float can exceed the float range. An
    // all-zero output leaves the sum at 0 and is refused below, before the division by the norm.
    for (float f : floats) sum += double(f) * double(f);
    if (!std::isfinite(sum) || sum <= 0) throw EmbeddingFormatError("Invalid embedding norm");
    const double norm = std::sqrt(sum);
    std::vector<float> normalised(n);
    float largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        normalised[i] = float(double(floats[i]) / norm);
        largest = std::max(largest, std::fabs(normalised[i]));
    }
    // Maps the largest magnitude to 127, so each vector uses the full byte range whatever its
    // shape.
    const double scale = double(largest) / 127.0;
    if (!std::isfinite(scale) || scale <= 0) throw EmbeddingFormatError("Invalid embedding scale");
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    for (std::size_t i = 0; i < n; ++i) {
        // The clamp keeps a quotient that rounding errors push past the end within what the cast
        // can hold. The value -128 is never produced here, though wire and stored bytes may
        // contain it.
        const double q = std::clamp(std::round(double(normalised[i]) / scale), -127.0, 127.0);  // std::round: halves away from zero
        bytes[qsizetype(i)] = char(static_cast<signed char>(q));
    }
    return QuantizedEmbedding(profile, bytes, scale);
}

// The plain form that the vector forms must match, and to which they hand their tails. With n = 0
// it returns zero sums.
Int8Sums int8SumsScalar(const signed char *a, const signed char *b, qsizetype n) {
    Int8Sums sums;
    // Blocks of 4096 keep 32-bit sums exact (4096 * 128 * 128 < 2^31).
    for (qsizetype i = 0; i < n;) {
        const qsizetype end = std::min(n, i + 4096);
        std::int32_t d = 0, x2 = 0, y2 = 0;
        for (; i < end; ++i) {
            const std::int32_t x = a[i], y = b[i];
            d += x * y;
            x2 += x * x;
            y2 += y * y;
        }
        sums.dot += d;
        sums.a2 += x2;
        sums.b2 += y2;
    }
    return sums;
}

Int8Sums int8Sums(const signed char *a, const signed char *b, qsizetype n) {
    // Every vector of a retrieval scan passes here.
    Int8Sums sums;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes widen to two halves of eight int16; each multiply-add sums two products into an
    // int32 lane (at most 2 * 128 * 128). Lanes are emptied every 4096 bytes, far below 2^31.
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        // The longest whole multiple of sixteen, capped at one block. For n = 5000 the blocks are
        // 4096 and 896 bytes, and the last 8 go to the scalar form.
        const qsizetype end = i + std::min<qsizetype>((n - i) / 16 * 16, 4096);
        __m128i dot = zero, x2 = zero, y2 = zero;
        for (; i < end; i += 16) {
            // The unaligned load is needed because the byte arrays may start at any address.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            // SSE2 has no instruction to widen signed bytes, so the comparison makes the upper
            // byte: 0xFF for a negative value, else 0. For -3 the bytes 0xFD and 0xFF join to
            // 0xFFFD, which is -3 as an int16.
            const __m128i xs = _mm_cmpgt_epi8(zero, x), ys = _mm_cmpgt_epi8(zero, y);
            const __m128i xl = _mm_unpacklo_epi8(x, xs), xh = _mm_unpackhi_epi8(x, xs);
            const __m128i yl = _mm_unpacklo_epi8(y, ys), yh = _mm_unpackhi_epi8(y, ys);
            dot = _mm_add_epi32(dot, _mm_add_epi32(_mm_madd_epi16(xl, yl), _mm_madd_epi16(xh, yh)));
            x2 = _mm_add_epi32(x2, _mm_add_epi32(_mm_madd_epi16(xl, xl), _mm_madd_epi16(xh, xh)));
            y2 = _mm_add_epi32(y2, _mm_add_epi32(_mm_madd_epi16(yl, yl), _mm_madd_epi16(yh, yh)));
        }
        // The aligned store faults on an address that is not a multiple of sixteen, hence alignas.
        alignas(16) std::int32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[0]), dot);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[1]), x2);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[2]), y2);
        for (int k = 0; k < 4; ++k) {
            sums.dot += lanes[0][k];
            sums.a2 += lanes[1][k];
            sums.b2 += lanes[2][k];
        }
    }
#endif
    // The rest (everything without SSE2) one byte at a time.
    const Int8Sums rest = int8SumsScalar(a + i, b + i, n - i);
    sums.dot += rest.dot;
    sums.a2 += rest.a2;
    sums.b2 += rest.b2;
    return sums;
}

namespace {

#if defined(__x86_64__)
// Thirty-two bytes widen to two halves of sixteen int16; each multiply-add sums two products into
// an int32 lane, so a lane gains at most 4 * 128 * 128 a step. Lanes are emptied every 4096 bytes
// (128 steps), far below 2^31.
__attribute__((target("avx2"))) Int8Sums int8DotAndNormAvx2(const signed char *a, const signed char *b, qsizetype n) {
    Int8Sums sums;
    qsizetype i = 0;
    while (n - i >= 32) {
        // Rounded down to whole steps of 32 and capped at a block. A vector of 768 bytes is one
        // block of 24 steps and leaves nothing for the scalar form.
        const qsizetype end = i + std::min<qsizetype>((n - i) / 32 * 32, 4096);
        __m256i dot = _mm256_setzero_si256(), y2 = _mm256_setzero_si256();
        for (; i < end; i += 32) {
            const __m256i xl = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)));
            const __m256i xh = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 16)));
            const __m256i yl = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
            const __m256i yh = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 16)));
            dot = _mm256_add_epi32(dot, _mm256_add_epi32(_mm256_madd_epi16(xl, yl), _mm256_madd_epi16(xh, yh)));
            y2 = _mm256_add_epi32(y2, _mm256_add_epi32(_mm256_madd_epi16(yl, yl), _mm256_madd_epi16(yh, yh)));
        }
        alignas(32) std::int32_t lanes[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[0]), dot);
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[1]), y2);
        for (int k = 0; k < 8; ++k) {
            sums.dot += lanes[0][k];
            sums.b2 += lanes[1][k];
        }
    }
    // The scalar form also sums the squares of a, which are not copied, so a2 stays 0.
    const Int8Sums rest = int8SumsScalar(a + i, b + i, n - i);
    sums.dot += rest.dot;
    sums.b2 += rest.b2;
    return sums;
}
#endif

}  // namespace

Int8Sums int8DotAndNorm(const signed char *a, const signed char *b, qsizetype n) {
#if defined(__x86_64__)
    // The AVX2 function is compiled for that instruction set whatever the rest of the build
    // targets, so it may be called only after this test. The processor is asked once and the
    // answer kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return int8DotAndNormAvx2(a, b, n);
#endif
    Int8Sums sums = int8Sums(a, b, n);
    // int8Sums() fills a2 as well; clearing it makes the result equal to the AVX2 path on every
    // processor.
    sums.a2 = 0;
    return sums;
}

bool QuantizedEmbedding::readableBytes(QByteArrayView bytes, const EmbeddingProfile &profile) {
    // An all-zero vector has no direction: its norm of 0 would make the cosine divide 0 by 0.
    return bytes.size() == profile.dimensions() && std::any_of(bytes.begin(), bytes.end(), [](char b) { return b != 0; });
}

double QuantizedEmbedding::cosine(const QuantizedEmbedding &other) const {
    // Tags of one profile share their text, so the comparison is usually one pointer test.
    const QString &tag = modelTag(), &otherTag = other.modelTag();
    if (tag.constData() != otherTag.constData() && tag != otherTag) throw std::invalid_argument("Incompatible embedding profiles");
    return cosine(QByteArrayView(other.vector_));
}

double QuantizedEmbedding::cosine(QByteArrayView storedBytes) const {
    // Integer sums are exact, so the result equals the one from summing the products as doubles.
    const qsizetype n = std::min(vector_.size(), storedBytes.size());
    const auto *a = reinterpret_cast<const signed char *>(vector_.constData());
    const auto *b = reinterpret_cast<const signed char *>(storedBytes.data());
    // Over the whole of this vector its norm is known; a shorter stored one sums both over its length.
    const Int8Sums sums = n == vector_.size() ? int8DotAndNorm(a, b, n) : int8Sums(a, b, n);
    // int8DotAndNorm() leaves a2 at 0, so the stored norm must stand in for it. With a shorter
    // stored vector that norm would cover too many bytes, and the sum over n is used.
    const std::int64_t dot = sums.dot, a2 = n == vector_.size() ? norm2_ : sums.a2, b2 = sums.b2;
    // Bytes 3, 4 against 4, 3 give 24 / sqrt(25 * 25) = 0.96. The clamp removes a rounding excess
    // beyond 1 for parallel vectors.
    return std::clamp(double(dot) / std::sqrt(double(a2) * double(b2)), -1.0, 1.0);
}
