// Vectors from model output: quantisation, its errors and the cosine of two vectors.
#include "features/attachments/embedding_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

const EmbeddingProfile kProfile(QString(64, QLatin1Char('a')));

std::vector<float> floats(std::initializer_list<float> head) {
    std::vector<float> out(768, 0.0f);
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

signed char component(const QuantizedEmbedding &v, int i) { return static_cast<signed char>(v.vector().at(i)); }

}  // namespace

TEST(QuantizedEmbeddingFromFloats, RoundsHalvesAwayFromZeroAndKeepsTheLargestAtFullScale) {
    // A unit vector already: the step is 0.5 / 127 and components of ±0.25 are exactly ±63.5 steps.
    const std::initializer_list<float> unit{0.5f, 0.25f, -0.25f, -0.5f, 0.0f, 0.5f, 0.25f, 0.25f};
    const QuantizedEmbedding v = QuantizedEmbedding::fromFloat32(kProfile, floats(unit));
    EXPECT_EQ(component(v, 0), 127);
    EXPECT_EQ(component(v, 1), 64);
    EXPECT_EQ(component(v, 2), -64);
    EXPECT_EQ(component(v, 3), -127);
    EXPECT_EQ(component(v, 4), 0);
    EXPECT_EQ(v.vector().size(), 768);
    // The input is normalised first: twice the vector is the same vector.
    std::vector<float> doubled = floats(unit);
    for (float &f : doubled) f *= 2;
    const QuantizedEmbedding twice = QuantizedEmbedding::fromFloat32(kProfile, doubled);
    EXPECT_EQ(twice.vector(), v.vector());
    EXPECT_EQ(twice.scale(), v.scale());
    EXPECT_DOUBLE_EQ(v.scale(), 0.5 / 127);
    // Any other length has the same direction and keeps the largest component at full scale.
    const QuantizedEmbedding odd = QuantizedEmbedding::fromFloat32(kProfile, floats({3.0f, -7.0f, 0.4f}));
    EXPECT_EQ(component(odd, 1), -127);
    EXPECT_EQ(component(odd, 0), 54);  // 3/7 of 127 = 54.4
}

TEST(QuantizedEmbeddingFromFloats, RefusesOutputOfTheWrongShapeOrWithoutDirection) {
    std::vector<float> withNaN = floats({1.0f});
    withNaN[5] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf = floats({1.0f});
    withInf[7] = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::vector<float> input;
        const char *error;
    };
    const Case cases[] = {
        {"767 values", std::vector<float>(767, 1.0f), "Invalid embedding output"},
        {"769 values", std::vector<float>(769, 1.0f), "Invalid embedding output"},
        {"NaN", withNaN, "Invalid embedding output"},
        {"infinity", withInf, "Invalid embedding output"},
        {"all zero", std::vector<float>(768, 0.0f), "Invalid embedding norm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)QuantizedEmbedding::fromFloat32(kProfile, c.input);
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingFormatError &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(QuantizedEmbeddingCosine, IsOneWithItselfMinusOneWithItsNegationAndSymmetric) {
    const QuantizedEmbedding a = QuantizedEmbedding::fromFloat32(kProfile, floats({0.3f, -0.7f, 0.1f, 0.9f}));
    const QuantizedEmbedding minus = QuantizedEmbedding::fromFloat32(kProfile, floats({-0.3f, 0.7f, -0.1f, -0.9f}));
    const QuantizedEmbedding b = QuantizedEmbedding::fromFloat32(kProfile, floats({0.5f, 0.5f, -0.2f, 0.1f}));
    EXPECT_EQ(a.cosine(a), 1.0);
    EXPECT_EQ(a.cosine(minus), -1.0);
    EXPECT_EQ(a.cosine(b), b.cosine(a));
    EXPECT_LT(a.cosine(b), 1.0);
    // A wire round trip keeps every byte and the scale.
    const nlohmann::ordered_json wire{{"modelTag", a.modelTag().toStdString()}, {"vector", a.vector().toBase64().toStdString()}, {"scale", a.scale()}};
    EXPECT_EQ(wire["vector"].get<std::string>().size(), 1024u);
    const QuantizedEmbedding back = QuantizedEmbedding::fromWire(wire, kProfile);
    EXPECT_EQ(back.vector(), a.vector());
    EXPECT_EQ(back.scale(), a.scale());
}

TEST(QuantizedEmbeddingCosine, EqualsTheSumOfProductsInDoublesToTheLastBit) {
    // The ranking orders hits by this value and breaks ties by key, so any rounding change would
    // reorder them. Extremes, sparse and random vectors, each against every other.
    std::mt19937 rng(3);
    std::vector<QByteArray> made;
    made.push_back(QByteArray(768, char(127)));
    made.push_back(QByteArray(768, char(-127)));
    made.push_back(QByteArray(768, char(-128)));  // outside what quantising writes, but a stored byte may hold it
    QByteArray sparse(768, 0);
    sparse[5] = char(1);
    sparse[700] = char(-127);
    made.push_back(sparse);
    for (int i = 0; i < 20; ++i) {
        QByteArray bytes(768, 0);
        for (char &b : bytes) b = char(int(rng() % 255) - 127);
        made.push_back(bytes);
    }
    for (std::size_t i = 0; i < made.size(); ++i)
        for (std::size_t j = 0; j < made.size(); ++j) {
            const QuantizedEmbedding a(kProfile, made[i], 0.01), b(kProfile, made[j], 0.02);
            double dot = 0, a2 = 0, b2 = 0;
            for (int k = 0; k < 768; ++k) {
                const double x = static_cast<signed char>(made[i][k]), y = static_cast<signed char>(made[j][k]);
                dot += x * y;
                a2 += x * x;
                b2 += y * y;
            }
            EXPECT_EQ(a.cosine(b), std::clamp(dot / std::sqrt(a2 * b2), -1.0, 1.0)) << i << " " << j;
        }
    // Stored bytes shorter than the vector: both norms are summed over the bytes the two share.
    const QuantizedEmbedding a(kProfile, made[4], 0.01);
    double dot = 0, a2 = 0, b2 = 0;
    for (int k = 0; k < 700; ++k) {
        const double x = static_cast<signed char>(made[4][k]), y = static_cast<signed char>(made[5][k]);
        dot += x * y;
        a2 += x * x;
        b2 += y * y;
    }
    EXPECT_EQ(a.cosine(QByteArrayView(made[5]).first(700)), std::clamp(dot / std::sqrt(a2 * b2), -1.0, 1.0));
}

TEST(QuantizedEmbeddingCosine, TheFastAndTheScalarSumsAreTheExactSumsForEveryLengthAndByte) {
    // The fast form takes 16 bytes at a time in 32-bit lanes, the dot-and-norm form 32 (with AVX2);
    // the scalar form is what a processor without SSE2 runs. Lengths around 16, 32 and the 4096-byte
    // lane flush, -128 bytes (outside what
    // quantising writes, but a stored byte may hold it), and enough bytes that one 32-bit lane without
    // its flush, or any 32-bit total, would overflow.
    std::mt19937 rng(11);
    const auto random = [&](qsizetype n) {
        std::vector<signed char> v(n);
        for (signed char &b : v) b = static_cast<signed char>(int(rng() % 256) - 128);
        return v;
    };
    struct Case {
        qsizetype n;
        int a, b;  // a repeated byte, or 0 for random bytes
    };
    const Case cases[] = {{1, -128, -128}, {15, -128, 127}, {16, 0, 0},       {17, -128, -128},   {31, 0, 0},
                          {33, 127, -128}, {767, 0, 0},     {768, -128, -128}, {4095, -128, -128}, {4096, -128, -128},
                          {4097, 0, 0},    {4111, -128, 127}, {8209, 0, 0},    {600007, -128, -128},
                          {32, -128, -128}, {63, 0, 0},     {64, 127, -128},   {4128, -128, -128}, {4159, 0, 0}};
    for (const Case &c : cases) {
        const std::vector<signed char> a = c.a ? std::vector<signed char>(c.n, static_cast<signed char>(c.a)) : random(c.n);
        const std::vector<signed char> b = c.b ? std::vector<signed char>(c.n, static_cast<signed char>(c.b)) : random(c.n);
        Int8Sums exact;
        for (qsizetype i = 0; i < c.n; ++i) {
            exact.dot += std::int64_t(a[i]) * b[i];
            exact.a2 += std::int64_t(a[i]) * a[i];
            exact.b2 += std::int64_t(b[i]) * b[i];
        }
        // Each form is also read from an unaligned start.
        for (const qsizetype skip : {qsizetype(0), qsizetype(1)}) {
            if (skip >= c.n) continue;
            Int8Sums expected = exact;
            expected.dot -= std::int64_t(a[0]) * b[0] * skip;
            expected.a2 -= std::int64_t(a[0]) * a[0] * skip;
            expected.b2 -= std::int64_t(b[0]) * b[0] * skip;
            const Int8Sums fast = int8Sums(a.data() + skip, b.data() + skip, c.n - skip);
            const Int8Sums scalar = int8SumsScalar(a.data() + skip, b.data() + skip, c.n - skip);
            EXPECT_EQ(fast, expected) << c.n << " " << skip << ": " << fast.dot << " " << fast.a2 << " " << fast.b2;
            EXPECT_EQ(scalar, expected) << c.n << " " << skip;
            const Int8Sums dotAndNorm = int8DotAndNorm(a.data() + skip, b.data() + skip, c.n - skip);
            EXPECT_EQ(dotAndNorm, (Int8Sums{expected.dot, 0, expected.b2})) << c.n << " " << skip << ": " << dotAndNorm.dot << " " << dotAndNorm.b2;
        }
    }
    // A cosine over such bytes is the one from the exact sums.
    const QuantizedEmbedding a(kProfile, QByteArray(33, char(-128)), 0.01), b(kProfile, QByteArray(33, char(127)), 0.01);
    EXPECT_EQ(a.cosine(b), -1.0);
    EXPECT_EQ(a.cosine(a), 1.0);
}

TEST(QuantizedEmbeddingCosine, VectorsOfTwoProfilesAreNeverCompared) {
    EmbeddingProfile::Options other;
    other.queryPrefix = QStringLiteral("query: ");
    const QuantizedEmbedding a = QuantizedEmbedding::fromFloat32(kProfile, floats({1.0f}));
    const QuantizedEmbedding b = QuantizedEmbedding::fromFloat32(EmbeddingProfile(QString(64, QLatin1Char('a')), other), floats({1.0f}));
    try {
        (void)a.cosine(b);
        ADD_FAILURE() << "compared";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Incompatible embedding profiles");
    }
}

TEST(EmbeddingProfileInputs, DocumentAndQueryInputsAreThePrefixesJoinedWithNothingBetween) {
    EXPECT_EQ(kProfile.documentInput("Plan.pdf", "Budget"), QStringLiteral("title: Plan.pdf | text: Budget"));
    EXPECT_EQ(kProfile.queryInput("budget"), QStringLiteral("task: search result | query: budget"));
    EmbeddingProfile::Options empty;
    empty.documentPrefix.clear();
    EXPECT_NO_THROW(EmbeddingProfile(QString(64, QLatin1Char('b')), empty));
    EmbeddingProfile::Options wide;
    wide.dimensions = 1024;
    for (const auto &[digest, options] : {std::pair{QString(63, QLatin1Char('a')), EmbeddingProfile::Options()},
                                          std::pair{QString(64, QLatin1Char('a')), wide}})
        EXPECT_THROW(EmbeddingProfile(digest, options), std::invalid_argument);
}
