// The App's whitespace sets, and their spelling as a regular-expression class.
#include "runtime/whitespace_sets.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// One UTF-16 code unit with the answer each of the three predicates must give for it. The rows
// show where the sets part: 0x0B is trim and pattern whitespace but not JSON whitespace, and 0x85
// is trim whitespace alone.
struct MemberCase {
    char16_t unit;
    bool trim;
    bool pattern;
    bool json;
};

// The edges of every run in the sets, and their neighbours just outside.
const MemberCase kMembers[] = {
    {0x08, false, false, false},   {u'\t', true, true, true},    {u'\n', true, true, true},     {0x0B, true, true, false},
    {0x0C, true, true, false},     {u'\r', true, true, true},    {0x0E, false, false, false},   {0x1F, false, false, false},
    {u' ', true, true, true},      {u'a', false, false, false},  {0x84, false, false, false},   {0x85, true, false, false},
    {0x86, false, false, false},   {0xA0, true, true, false},    {0x1680, true, true, false},   {0x180E, false, false, false},
    {0x1FFF, false, false, false}, {0x2000, true, true, false},  {0x200A, true, true, false},   {0x200B, false, false, false},
    {0x2027, false, false, false}, {0x2028, true, true, false},  {0x2029, true, true, false},   {0x202F, true, true, false},
    {0x205F, true, true, false},   {0x2060, false, false, false}, {0x3000, true, true, false},  {0xFEFF, true, true, false},
    {0xFFFF, false, false, false},
};

TEST(AppRuntimeWhitespaceSets, HoldExactlyTheirCharacters) {
    for (const MemberCase &c : kMembers) {
        EXPECT_EQ(isTrimWhitespace(c.unit), c.trim) << std::hex << unsigned(c.unit);
        EXPECT_EQ(isPatternWhitespace(c.unit), c.pattern) << std::hex << unsigned(c.unit);
        EXPECT_EQ(isJsonWhitespace(c.unit), c.json) << std::hex << unsigned(c.unit);
    }
}

TEST(AppRuntimeWhitespaceSets, ASpelledOutClassMatchesWhatItsSetHolds) {
    const struct {
        const char *name;
        bool (*member)(char16_t);
    } sets[] = {{"trim", isTrimWhitespace}, {"pattern", isPatternWhitespace}, {"json", isJsonWhitespace}};
    for (const auto &set : sets) {
        // The body is built from the predicate itself and has to be valid after both "[" and "[^".
        // With \A and \z around a single class, a one-character text matches exactly when the
        // class holds that character.
        const QRegularExpression one(QStringLiteral("\\A[") + characterClassBody(set.member) + QStringLiteral("]\\z"));
        const QRegularExpression other(QStringLiteral("\\A[^") + characterClassBody(set.member) + QStringLiteral("]\\z"));
        ASSERT_TRUE(one.isValid()) << set.name << ": " << one.errorString().toStdString();
        // The counter must be wider than char16_t: a 16-bit one would wrap from 0xFFFF to 0 and
        // the loop would never end.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (QChar::isSurrogate(c)) continue;  // not a character on its own
            const QString text{QChar(char16_t(c))};
            // ASSERT ends the test at the first wrong unit, where EXPECT could report a broken
            // class for each of the 63,488 units left without the surrogates.
            ASSERT_EQ(one.match(text).hasMatch(), set.member(char16_t(c))) << set.name << " " << std::hex << unsigned(c);
            ASSERT_EQ(other.match(text).hasMatch(), !set.member(char16_t(c))) << set.name << " " << std::hex << unsigned(c);
        }
    }
}

}  // namespace
