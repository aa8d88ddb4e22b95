// The meeting tools' dates and the clean-up of their summaries and notes before they are stored.
#include "features/import/meeting_import_parse_exception.h"

#include "ui/controls/markdown_rich_text.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// QDate does not roll impossible dates over, so an expected value has to be a real calendar date.
// The case for 30 February therefore spells out 2 March.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// An empty want means that the parser must refuse the text rather than settle for the part it
// could read.
struct DateCase {
    const char *name;
    const char *text;
    std::optional<QDateTime> want;
};

class MeetingImportDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(MeetingImportDate, ReadsTheToolsTimesAsUtcInstants) {
    const DateCase &c = GetParam();
    const std::optional<QDateTime> got = parseMeetingImportDateUtc(QString::fromUtf8(c.text));
    // This assertion ends the test on a mismatch, so want is dereferenced below only when both
    // sides hold a time.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
        EXPECT_EQ(got->toMSecsSinceEpoch(), c.want->toMSecsSinceEpoch()) << c.text << " gave " << got->toString(Qt::ISODateWithMs).toStdString();
        // The same instant can be held in another time zone, which the comparison in milliseconds
        // would not notice, so the spec is checked as well.
        EXPECT_EQ(got->timeSpec(), Qt::UTC);
    }
}

// An offset is subtracted to reach UTC: 10:15:30+02:00 becomes 08:15:30, and 10:15:30-0130 becomes
// 11:45:30. Fractions are cut, not rounded, so .1239999 gives 123 ms. Fields past their range
// carry over: February 2023 has 28 days, so day 30 lands on 2 March, and month 13 is January of
// the next year. The text must match to its end, and even one trailing newline refuses it.
const DateCase kDateCases[] = {
    {"zulu", "2024-03-05T10:15:30Z", utc(2024, 3, 5, 10, 15, 30)},
    {"plus_two_hours", "2024-03-05T10:15:30+02:00", utc(2024, 3, 5, 8, 15, 30)},
    {"minus_offset_without_colon", "2024-03-05T10:15:30-0130", utc(2024, 3, 5, 11, 45, 30)},
    {"zone_less_is_utc", "2024-03-05T10:15:30", utc(2024, 3, 5, 10, 15, 30)},
    {"space_before_zone", "2024-03-05 10:15 Z", utc(2024, 3, 5, 10, 15)},
    {"date_alone_is_midnight", "2024-03-05", utc(2024, 3, 5)},
    {"compact", "20240305T101530z", utc(2024, 3, 5, 10, 15, 30)},
    {"fraction_to_milliseconds", "2024-03-05T10:15:30.1239999Z", utc(2024, 3, 5, 10, 15, 30, 123)},
    {"comma_fraction", "2024-03-05T10:15:30,5", utc(2024, 3, 5, 10, 15, 30, 500)},
    {"february_30_rolls_into_march", "2023-02-30T09:00:00Z", utc(2023, 3, 2, 9)},
    {"hour_24_is_the_next_day", "2023-12-31T24:00:00Z", utc(2024, 1, 1)},
    {"month_13_is_next_january", "2023-13-01", utc(2024, 1, 1)},
    {"empty", "", std::nullopt},
    {"month_name", "5 March 2024", std::nullopt},
    {"trailing_words", "2024-03-05 and later", std::nullopt},
    {"trailing_newline", "2024-03-05\n", std::nullopt},
    {"three_digit_year", "202-03-05", std::nullopt},
};

// The case name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MeetingImport, MeetingImportDate, ::testing::ValuesIn(kDateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An absent text is a separate input from the empty string in the table, and both must give no
// date.
TEST(MeetingImportDateNone, NoTextGivesNone) { EXPECT_FALSE(parseMeetingImportDateUtc(std::nullopt)); }

struct CleanCase {
    const char *name;
    const char *text;
    const char *want;
};

class MeetingImportMarkdownCleanUp : public ::testing::TestWithParam<CleanCase> {};

TEST_P(MeetingImportMarkdownCleanUp, KeepsTheTextAndDropsImagesMediaAndScripts) {
    const CleanCase &c = GetParam();
    // The comparison is exact, spaces included: an image cut out between two spaces leaves both of
    // them, as in "a  b".
    EXPECT_EQ(sanitizeMeetingImportMarkdown(QString::fromUtf8(c.text)).toStdString(), std::string(c.want));
}

// A target that never closes costs only the "![x]" part, and the text from its parenthesis on
// stays. A quote opens a title only after a space, so in i"png) the parenthesis still closes the
// target. An even run of backslashes escapes nothing, so the image after two of them goes. In
// a<im<img>g src=x>b, dropping the inner tag joins the rest into <img src=x>, which must go too.
const CleanCase kCleanCases[] = {
    {"plain_markdown_and_links_stay", "# Notes\n- [Doc](https://x.example/a) **bold**", "# Notes\n- [Doc](https://x.example/a) **bold**"},
    {"inline_image", "a ![alt](https://x/i.png) b", "a  b"},
    {"nested_parentheses_in_target", "a![x](https://x/(1)/i.png)b", "ab"},
    {"angle_destination_with_paren", "a![x](<https://x/a)b.png>)b", "ab"},
    {"quoted_title_with_paren", "a![x](i.png \"t)t\")b", "ab"},
    {"quote_after_letter_is_ordinary", "a![x](i\"png)b\"", "ab\""},
    {"reference_image_with_label", "a![x][logo]b", "ab"},
    {"image_without_target", "a![x] b", "a b"},
    {"unclosed_target_keeps_paren", "a![x](i.png b", "a(i.png b"},
    {"unclosed_alt_stays", "a ![x b", "a ![x b"},
    {"escaped_image_stays", "a \\![x](i.png) b", "a \\![x](i.png) b"},
    {"double_backslash_is_not_an_escape", "a \\\\![x](i.png) b", "a \\\\ b"},
    {"comment_across_lines", "a<!-- one\ntwo -->b", "ab"},
    {"upper_case_img_with_attributes", "a<IMG SRC=\"x>y\" onerror='alert(1)'>b", "ab"},
    {"script_tags_go_body_stays", "a<script>x()</script>b", "ax()b"},
    {"self_closing_svg", "a<svg/>b", "ab"},
    {"bold_tag_stays", "<b>a</b>", "<b>a</b>"},
    {"name_beginning_with_img_stays", "<imgx>a", "<imgx>a"},
    {"tag_hidden_in_a_tag_name", "a<im<img>g src=x>b", "ab"},
    {"angle_destination_is_not_a_tag", "[clip](<video/a.mp4>)", "[clip](<video/a.mp4>)"},
    {"trimmed_after_clean_up", "text  \n\n![x](i.png)\n\n", "text"},
    {"only_an_image_becomes_empty", "![x](i.png)", ""},
};

INSTANTIATE_TEST_SUITE_P(MeetingImport, MeetingImportMarkdownCleanUp, ::testing::ValuesIn(kCleanCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Images are found without scanning the rest of the text for each one: texts packed with
// unclosed openers, unclosed targets or quotes are cleaned whole (each would take hours the slow
// way), and short texts of the delimiters give what the rule of the delimiters gives, one by one.
TEST(MeetingImportMarkdownImages, ManyOpenersAreCleanedAndTheDelimiterRuleHolds) {
    // The length is in characters, and each repeat count divides it by the length of its pattern.
    // The first text thus holds 1,048,576 openers, none with a closing bracket, and must come back
    // unchanged. In the next two the empty alt closes but the target never does, so each repeat
    // loses its "![]" and keeps the remainder.
    const qsizetype n = 2 * 1024 * 1024;
    const QString unclosedAlt = QString("![").repeated(n / 2);
    EXPECT_EQ(meeting_import_text::stripImages(unclosedAlt), unclosedAlt);
    EXPECT_EQ(meeting_import_text::stripImages(QString("![](").repeated(n / 4)), QString("(").repeated(n / 4));
    EXPECT_EQ(meeting_import_text::stripImages(QString("![]( \"").repeated(n / 6)), QString("( \"").repeated(n / 6));

    // The same answers as the delimiter rule read from each opener.
    auto reference = [](const QString &text) {
        QString out;
        qsizetype pos = 0;
        while (true) {
            const qsizetype at = text.indexOf(QStringLiteral("!["), pos);
            if (at < 0) break;
            // Backslashes directly before the opener are counted backwards; an odd number escapes
            // it and an even number does not.
            qsizetype slashes = 0;
            while (at - slashes - 1 >= 0 && text[at - slashes - 1] == u'\\') ++slashes;
            const auto altEnd = slashes % 2 == 0 ? meeting_import_text::closingDelimiter(text, at + 1, u'[', u']') : std::nullopt;
            if (!altEnd) {
                // Only the two characters of the opener are copied, so that another opener inside
                // the unclosed or escaped one is still examined.
                out += text.mid(pos, at + 2 - pos);
                pos = at + 2;
                continue;
            }
            out += text.mid(pos, at - pos);
            pos = *altEnd + 1;
            if (pos < text.size() && (text[pos] == u'(' || text[pos] == u'[')) {
                const QChar open = text[pos];
                // When the target does not close, pos stays on its opening bracket and the bracket
                // is copied out as ordinary text.
                if (const auto end = meeting_import_text::closingDelimiter(text, pos, open, open == u'(' ? u')' : u']')) pos = *end + 1;
            }
        }
        return out + text.mid(pos);
    };
    // Thirteen characters: the delimiters, both quotes, a space, a backslash, a tab and one
    // ordinary letter. Such a small set makes nested, escaped and unclosed forms frequent in short
    // texts.
    const QString alphabet = QStringLiteral("![]()<>\"' \\\ta");
    // The fixed seed makes each run of the test produce the same texts, so a failing one comes up
    // again.
    std::uint32_t seed = 7;
    for (int round = 0; round < 40000; ++round) {
        QString text;
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so a text has 2 to 17 characters.
        const int length = 2 + int(seed >> 28);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The index is taken from the high half because the low bits of such a generator
            // repeat after short periods.
            text += alphabet[int((seed >> 16) % std::uint32_t(alphabet.size()))];
        }
        ASSERT_EQ(meeting_import_text::stripImages(text), reference(text)) << text.toStdString();
    }
}

// A tool's recap keeps what the clean-up lets through (a script link, an unknown tag's text), and
// is shown only as rich text that runs and loads nothing.
TEST(MeetingImportStoredText, IsShownWithoutHtmlAndWithoutScriptLinks) {
    const QString stored = sanitizeMeetingImportMarkdown(
        QStringLiteral("Recap <img src=x onerror=alert(1)> and [x](javascript:alert(1)) <b>b</b> [site](https://example.com)"));
    EXPECT_EQ(stored.toStdString(), "Recap  and [x](javascript:alert(1)) <b>b</b> [site](https://example.com)");
    // The second image tag is added after the clean-up, so the rendering has to hold back HTML by
    // itself and cannot lean on the stored text being stripped.
    const QString shown = markdownRichText(stored + QStringLiteral("\n\n<img src=x onerror=alert(1)>"), MarkdownLinks::Openable);
    for (const char *banned : {"<img", "href=\"javascript", "<b>"})
        EXPECT_FALSE(shown.contains(QLatin1String(banned), Qt::CaseInsensitive)) << banned << "\n" << shown.toStdString();
    // The ordinary link has to survive; without this check, a rendering that dropped everything
    // would pass.
    EXPECT_TRUE(shown.contains(QStringLiteral("href=\"https://example.com\""))) << shown.toStdString();
}

TEST(MeetingImportParseExceptionText, NamesItsCode) {
    const MeetingImportParseException e(QStringLiteral("krisp_invalid_batch"));
    EXPECT_STREQ(e.what(), "MeetingImportParseException: krisp_invalid_batch");
}

}  // namespace
