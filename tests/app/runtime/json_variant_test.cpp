#include "runtime/json_variant.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QUrl>

#include <functional>
#include <limits>

using nlohmann::ordered_json;

namespace {

struct RoundTripCase {
    const char *name;
    const char *json;
    QMetaType::Type variantType;
    const char *throughQJson = nullptr;  // what comes back through QJsonValue when it differs
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

const RoundTripCase kRoundTrip[] = {
    {"integer", "3", QMetaType::LongLong},
    {"whole_double", "3.0", QMetaType::Double, "3"},
    {"negative_integer", "-7", QMetaType::LongLong},
    {"large_integer", "9007199254740993", QMetaType::LongLong},
    {"beyond_int64", "18446744073709551615", QMetaType::ULongLong},
    {"fraction", "0.1", QMetaType::Double},
    {"text", "\"héllo\"", QMetaType::QString},
    {"bool", "true", QMetaType::Bool},
    {"null", "null", QMetaType::Nullptr},
    {"array_mixed", "[1,2.5,\"x\",null,[false]]", QMetaType::QVariantList},
    {"object", "{\"a\":1,\"b\":{\"c\":2.0}}", QMetaType::QVariantMap, "{\"a\":1,\"b\":{\"c\":2}}"},
};

class AppUtilsJsonVariant : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AppUtilsJsonVariant, VariantRoundTripKeepsIntegersAndDoublesApart) {
    const ordered_json in = ordered_json::parse(GetParam().json);
    const QVariant v = JsonVariant::toVariant(in);
    EXPECT_EQ(v.typeId(), int(GetParam().variantType));
    EXPECT_EQ(JsonVariant::fromVariant(v).dump(), in.dump());
}

// Qt's JSON stores a whole double as an integer, so 3.0 comes back as 3 there; the other values
// survive unchanged.
TEST_P(AppUtilsJsonVariant, QJsonRoundTripLosesOnlyWholeDoubles) {
    const ordered_json in = ordered_json::parse(GetParam().json);
    if (std::string(GetParam().name) == "beyond_int64") GTEST_SKIP() << "Qt's JSON has no unsigned 64-bit integer";
    const std::string want = GetParam().throughQJson ? GetParam().throughQJson : in.dump();
    EXPECT_EQ(JsonVariant::fromQJsonValue(JsonVariant::toQJsonValue(in)).dump(), want);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsJsonVariant, ::testing::ValuesIn(kRoundTrip),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsJsonVariantFromQt, QtValuesMapToTheirJsonForms) {
    const QVariantMap map{
        {"int", 3},
        {"uint", 4u},
        {"float", 1.5f},
        {"double", 2.0},
        {"url", QUrl("https://example.com/a")},
        {"list", QStringList{"x", "y"}},
        {"json", QJsonObject{{"k", QJsonArray{1, 2.5}}}},
    };
    EXPECT_EQ(JsonVariant::fromVariant(map).dump(),
              R"({"double":2.0,"float":1.5,"int":3,"json":{"k":[1,2.5]},"list":["x","y"],"uint":4,"url":"https://example.com/a"})");
}

TEST(AppUtilsJsonVariantFromQt, ValueWithoutAJsonFormIsRefused) {
    EXPECT_THROW(JsonVariant::fromVariant(QVariantList{1, QSize(2, 3)}), JsonVariant::ConversionError);
}

TEST(AppUtilsJsonVariantInteger, DoublesTruncateTowardZeroWithinTheIntegerRange) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const struct {
        double value;
        qint64 expected;
    } cases[] = {
        {61.9, 61},
        {-61.9, -61},
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63 is exact
        {9223372036854775808.0, kMax},
        {5.6e27, kMax},
        {-9223372036854775808.0, kMin},
        {-5.6e27, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(JsonVariant::truncatedInteger(c.value), c.expected) << c.value;
}

std::string nested(int levels, const std::string &inner = "1") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += inner;
    for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
}

TEST(AppUtilsJsonVariantParse, TextNestedPastTheLimitOrNotJsonIsRefused) {
    using JsonVariant::kMaxParseDepth;
    const struct {
        const char *name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"flat object", R"({"a":[1,{"b":null}]})", true},
        {"scalar", "3", true},
        {"at the limit", nested(kMaxParseDepth), true},
        {"empty container at the limit", nested(kMaxParseDepth - 1, "[]"), true},
        {"one level past", nested(kMaxParseDepth + 1), false},
        {"empty container one level past", nested(kMaxParseDepth, "{}"), false},
        {"far past, as a hostile text would", nested(200000), false},
        {"not JSON", "{broken", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        const auto parsed = JsonVariant::parseText(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        if (parsed && c.accepted) {
            EXPECT_EQ(*parsed, ordered_json::parse(c.text)) << c.name;
        }
    }
    EXPECT_FALSE(JsonVariant::parseText(nested(5), 4));
    EXPECT_TRUE(JsonVariant::parseText(nested(4), 4));
}

// Depth counts the brackets that structure the text, whatever a string holds, and a refused text
// says why when asked.
TEST(AppUtilsJsonVariantParse, SaysWhyATextIsRefused) {
    const struct {
        const char *name;
        std::string text;
        int maxDepth;
        bool accepted;
        bool tooDeep;
    } cases[] = {
        {"brackets inside a string", R"(["[[[[{{{{"])", 1, true, false},
        {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true, false},
        {"closing brackets inside a string hide nothing", R"(["]]]]",[[[]]]])", 3, false, true},
        {"one past a small limit", "[[[]]]", 2, false, true},
        {"scalar under a zero limit", "42", 0, true, false},
        {"container under a zero limit", "[]", 0, false, true},
        {"too deep and broken", std::string(300, '['), JsonVariant::kMaxParseDepth, false, true},
        {"broken within the limit", "[1,", JsonVariant::kMaxParseDepth, false, false},
    };
    for (const auto &c : cases) {
        JsonVariant::ParseFailure failure;
        const auto parsed = JsonVariant::parseText(c.text, c.maxDepth, &failure);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        EXPECT_EQ(JsonVariant::parseText(c.text, c.maxDepth).has_value(), c.accepted) << c.name;
        if (c.accepted) continue;
        EXPECT_EQ(failure.tooDeep, c.tooDeep) << c.name;
        EXPECT_EQ(failure.message.empty(), c.tooDeep) << c.name << ": " << failure.message;
    }
}

TEST(AppUtilsJsonVariantParse, SortedKeysForACallerThatKeepsThem) {
    const auto sorted = JsonVariant::parseText<nlohmann::json>(R"({"b":1,"a":[2.0,3]})");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->dump(), R"({"a":[2.0,3],"b":1})");
    EXPECT_FALSE(JsonVariant::parseText<nlohmann::json>(nested(JsonVariant::kMaxParseDepth + 1)));
    EXPECT_TRUE(JsonVariant::parseText<nlohmann::json>(nested(JsonVariant::kMaxParseDepth)));
}

// Every form of the bounded parse draws the line at the same depth and says why it refused: the
// sorted and ordered values, Qt's document, bytes as Qt holds them, and the throwing form.
TEST(AppUtilsJsonVariantParse, EveryFormRefusesTheSameDepth) {
    using JsonVariant::kMaxParseDepth;
    using JsonVariant::ParseFailure;
    using Form = std::function<bool(const std::string &, ParseFailure *)>;
    const struct {
        const char *name;
        Form parse;
    } forms[] = {
        {"ordered", [](const std::string &t, ParseFailure *f) { return JsonVariant::parseText(t, kMaxParseDepth, f).has_value(); }},
        {"sorted", [](const std::string &t, ParseFailure *f) { return JsonVariant::parseText<nlohmann::json>(t, kMaxParseDepth, f).has_value(); }},
        {"qt document", [](const std::string &t, ParseFailure *f) { return JsonVariant::parseText<QJsonDocument>(t, kMaxParseDepth, f).has_value(); }},
        {"qt bytes", [](const std::string &t, ParseFailure *f) { return JsonVariant::parseText(QByteArray::fromStdString(t), kMaxParseDepth, f).has_value(); }},
        {"throwing", [](const std::string &t, ParseFailure *f) {
             try {
                 (void)JsonVariant::parseTextOrThrow(QByteArray::fromStdString(t));
                 return true;
             } catch (const JsonVariant::NestingTooDeep &) {
                 *f = {true, {}};
             } catch (const nlohmann::json::exception &e) {  // what callers that tell decoding failures apart catch
                 *f = {false, e.what()};
             }
             return false;
         }},
    };
    const struct {
        const char *name;
        std::string text;
        bool accepted;
        bool tooDeep;
    } cases[] = {
        {"at the limit", nested(kMaxParseDepth), true, false},
        {"one level past", nested(kMaxParseDepth + 1), false, true},
        {"a hostile message 100,000 levels deep", nested(100000), false, true},
        {"broken within the limit", R"({"a":[1,})", false, false},
    };
    for (const auto &form : forms) {
        for (const auto &c : cases) {
            ParseFailure failure;
            EXPECT_EQ(form.parse(c.text, &failure), c.accepted) << form.name << ": " << c.name;
            if (c.accepted) continue;
            EXPECT_EQ(failure.tooDeep, c.tooDeep) << form.name << ": " << c.name;
            EXPECT_EQ(failure.message.empty(), c.tooDeep) << form.name << ": " << c.name;
        }
    }
}

// Qt's document form keeps Qt's own reading of a text that is within the limit.
TEST(AppUtilsJsonVariantParse, QtDocumentsReadAsQtReadsThem) {
    const auto doc = JsonVariant::parseText<QJsonDocument>(std::string(R"({"b":[1,2.5],"a":"x"})"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, QJsonDocument::fromJson(R"({"b":[1,2.5],"a":"x"})"));
    JsonVariant::ParseFailure failure;
    EXPECT_FALSE(JsonVariant::parseText<QJsonDocument>(std::string("[1,"), JsonVariant::kMaxParseDepth, &failure));
    EXPECT_FALSE(failure.tooDeep);
    EXPECT_FALSE(failure.message.empty());
}

}  // namespace
