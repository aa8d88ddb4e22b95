// The one set of checks for values that crossed a host channel: each asks for the stored type, and
// a whole number of any width, a double and a float all count as numbers.
#include "runtime/variant_checks.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <set>
#include <string>

namespace {

const std::map<std::string, QVariant> &values() {
    static const std::map<std::string, QVariant> all{
        {"invalid", QVariant()},
        {"null_pointer", QVariant::fromValue(nullptr)},
        {"text", QVariant(QStringLiteral("x"))},
        {"digits_as_text", QVariant(QStringLiteral("3"))},
        {"bytes", QVariant(QByteArray("x"))},
        {"true", QVariant(true)},
        {"false", QVariant(false)},
        {"int", QVariant(1)},
        {"uint", QVariant(1u)},
        {"long_long", QVariant(qint64(1))},
        {"unsigned_long_long", QVariant(quint64(1))},
        {"long", QVariant::fromValue(1L)},
        {"unsigned_long", QVariant::fromValue(1UL)},
        {"short", QVariant::fromValue(short(1))},
        {"unsigned_short", QVariant::fromValue(ushort(1))},
        {"char", QVariant::fromValue(char(1))},
        {"double", QVariant(1.0)},
        {"float", QVariant(1.0f)},
        {"map", QVariant(QVariantMap{{"a", 1}})},
        {"hash", QVariant(QVariantHash{{"a", 1}})},
        {"list", QVariant(QVariantList{1})},
        {"string_list", QVariant(QStringList{"a"})},
    };
    return all;
}

struct CheckCase {
    const char *name;
    bool (*check)(const QVariant &);
    std::set<std::string> accepts;  // of values(); every other value is refused
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

const std::set<std::string> kWholeNumbers{"int", "uint", "long_long", "unsigned_long_long",
                                          "long", "unsigned_long", "short", "unsigned_short"};

std::set<std::string> numbers() {
    std::set<std::string> all = kWholeNumbers;
    all.insert({"double", "float"});
    return all;
}

const CheckCase kCheckCases[] = {
    {"absent", ChannelValues::isAbsent, {"invalid", "null_pointer"}},
    {"text", ChannelValues::isText, {"text", "digits_as_text"}},
    {"bytes", ChannelValues::isBytes, {"bytes"}},
    {"flag", ChannelValues::isFlag, {"true", "false"}},
    {"true", ChannelValues::isTrue, {"true"}},
    {"false", ChannelValues::isFalse, {"false"}},
    {"whole_number", ChannelValues::isWholeNumber, kWholeNumbers},
    {"real", ChannelValues::isReal, {"double", "float"}},
    {"number", ChannelValues::isNumber, numbers()},
    {"map", ChannelValues::isMap, {"map"}},
    {"hash", ChannelValues::isHash, {"hash"}},
    {"list", ChannelValues::isList, {"list"}},
    {"text_list", ChannelValues::isTextList, {"string_list"}},
};

class AppRuntimeVariantChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AppRuntimeVariantChecks, AcceptExactlyTheirStoredTypes) {
    const CheckCase &c = GetParam();
    for (const auto &[name, value] : values())
        EXPECT_EQ(c.check(value), c.accepts.count(name) == 1) << name;
}

INSTANTIATE_TEST_SUITE_P(AppRuntime, AppRuntimeVariantChecks, ::testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
