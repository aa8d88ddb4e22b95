// The search fold: the same in C++ and in SQL, one code point for one, nothing outside ASCII folded
// into ASCII, and bytes that are not UTF-8 kept.
#include "core/text/search_text_fold.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

struct FoldCase {
    const char *name;
    std::string text, folded;
};

const FoldCase kCases[] = {
    {"ascii", "Weekly SYNC 50%", "weekly sync 50%"},
    {"latin", "ÜBERGABE École Ærø", "übergabe école ærø"},
    {"capital_sharp_s_keeps_one_character", "STRAẞE", "straße"},
    {"cyrillic", "МОСКВЕ", "москве"},
    {"greek_final_sigma_folds_with_sigma", "ΑΘΉΝΑΣ αθήνας", "αθήνασ αθήνασ"},
    {"two_bytes_folding_to_three", "Ⱥ", "ⱥ"},
    {"outside_the_basic_plane", "𐐀", "𐐨"},
    {"georgian_capitals", "ᲗᲑᲘᲚᲘᲡᲘ", "თბილისი"},
    {"cherokee_small_letters_fold_to_capitals", "ꮳꮃꭹ", "ᏣᎳᎩ"},
    {"never_into_ascii", "\u212A\u017F", "\u212A\u017F"},  // the Kelvin sign, the long s
    {"dotted_capital_i_stays_one_character", "İstanbul", "İstanbul"},
    {"not_utf8_kept", "A\xff\xc3(B\xed\xa0\x80", "a\xff\xc3(b\xed\xa0\x80"},
};

class SearchTextFold : public ::testing::TestWithParam<FoldCase> {};

int sqliteLength(SQLite::Database &db, const std::string &text) {
    SQLite::Statement q(db, "SELECT length(?)");
    q.bind(1, text);
    q.executeStep();
    return q.getColumn(0).getInt();
}

}  // namespace

TEST_P(SearchTextFold, FoldsAlikeInCppAndSqlAndKeepsTheLength) {
    const FoldCase &c = GetParam();
    EXPECT_EQ(search_text_fold::foldUtf8(c.text), c.folded);
    SQLite::Database db(":memory:");
    search_text_fold::ensureRegistered(db.getHandle());
    search_text_fold::ensureRegistered(db.getHandle());  // a second call keeps the first
    SQLite::Statement q(db, "SELECT rozi_fold(?)");
    q.bind(1, c.text);
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), c.folded);
    EXPECT_EQ(sqliteLength(db, c.folded), sqliteLength(db, c.text)) << "positions in the folded text are positions in the text";
    const QString text = QString::fromStdString(c.text);
    if (text.toStdString() == c.text) EXPECT_EQ(search_text_fold::fold(text), QString::fromStdString(c.folded));
}

INSTANTIATE_TEST_SUITE_P(Search, SearchTextFold, ::testing::ValuesIn(kCases), [](const auto &info) { return std::string(info.param.name); });

TEST(SearchTextFoldSql, NullStaysNull) {
    SQLite::Database db(":memory:");
    search_text_fold::ensureRegistered(db.getHandle());
    EXPECT_TRUE(db.execAndGet("SELECT rozi_fold(NULL)").isNull());
    EXPECT_EQ(db.execAndGet("SELECT rozi_fold(12)").getString(), "12");
}
