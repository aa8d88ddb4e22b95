// The English voice's text side: numbers, amounts, clock times and symbols in words, and the front
// end's words to phoneme chunks over a small lexicon and a scripted word model.
#include "features/read_aloud/orvane_english_frontend.h"
#include "features/read_aloud/orvane_errors.h"
#include "features/read_aloud/orvane_number_normalizer.h"

#include <gtest/gtest.h>

using orvane::EnglishNumberNormalizer;
using Json = nlohmann::ordered_json;

namespace {

// One input with its expected text: the spoken words in the first test, the error message in the
// second.
struct Spelled {
    const char *in;
    const char *out;
};

// A four-digit number is read as a year only after "in" or "year": "in 2024" is "twenty twenty
// four", while a bare "2024" is a cardinal with "and". "begin 2024" counts as well, because it
// ends in those letters.
TEST(OrvaneEnglishNumbers, AreWrittenOutInWords) {
    // Some rows pin edges. 9223372036854775808 is 2^63, one above the largest signed 64-bit value.
    // In "€3.5" the single decimal means tens of cents, hence fifty. "007" is read digit by digit,
    // and digits touching letters, as in MP3, stay as they are. An ordinal's ending is not
    // compared with its number, so "3th" gives "third".
    const Spelled cases[] = {
        {"in 2024", "in twenty twenty four"},
        {"Year 1905", "Year nineteen o five"},
        {"in 1900", "in nineteen hundred"},
        {"in 2005", "in two thousand five"},
        {"in 2000", "in two thousand"},
        {"begin 2024", "begin twenty twenty four"},
        {"in 2024s", "in 2024s"},
        {"2024", "two thousand and twenty four"},
        {"1005", "one thousand and five"},
        {"342", "three hundred and forty two"},
        {"1,000,000", "one million"},
        {"9223372036854775808", "nine quintillion two hundred and twenty three quadrillion three hundred and seventy two trillion "
                                "thirty six billion eight hundred and fifty four million seven hundred and seventy five thousand "
                                "eight hundred and eight"},
        {"$1", "one dollar"},
        {"$2.50", "two dollars fifty cents"},
        {"$0.01", "zero dollars one cent"},
        {"\u20ac3.5", "three euros fifty cents"},
        {"\u00a312", "twelve pounds"},
        {"$-5", "minus five dollars"},
        {"9:00", "nine o'clock"},
        {"9:05", "nine o five"},
        {"9:00 pm", "nine p m"},
        {"13:45", "thirteen forty five"},
        {"7:30AM", "seven thirty a m"},
        {"50%", "fifty percent"},
        {"-2.5%", "minus two point five percent"},
        {"21st", "twenty first"},
        {"12th", "twelfth"},
        {"40th", "fortieth"},
        {"100th", "one hundredth"},
        {"3rd", "third"},
        {"3th", "third"},
        {"3.14", "three point one four"},
        {"007", "zero zero seven"},
        {"0", "zero"},
        {"3D and MP3 at 5pm", "3D and MP3 at 5pm"},
        {"1.2.3", "one point two.3"},
        {"A+B", "A plus B"},
        {"a/b", "a slash b"},
        {"I AM here", "I a m here"},
        {"am Pm", "am Pm"},
        {"  x \t y  ", "x y"},
        {"#1 & <2>", "hash one and less than two greater than"},
    };
    // One normalizer serves all cases, so a reading that depended on an earlier call would show up
    // here.
    const EnglishNumberNormalizer normalizer;
    for (const Spelled &c : cases) EXPECT_EQ(normalizer.normalize(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(OrvaneEnglishNumbers, RefuseWhatTheyCannotRead) {
    // The last number has twenty digits and lies above 2^63, the largest cardinal read in the test
    // before; it is refused, not rounded or wrapped.
    const Spelled cases[] = {
        {"$1.999", "Currency has more than two decimal places"},
        {"24:00", "Invalid clock"},
        {"9:60", "Invalid clock"},
        {"12345678901234567890", "Cardinal outside measured integer range"},
    };
    const EnglishNumberNormalizer normalizer;
    for (const Spelled &c : cases) {
        try {
            normalizer.normalize(QString::fromUtf8(c.in));
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test by itself.
            ADD_FAILURE() << c.in << " was read";
        } catch (const OrvaneFormatError &e) {
            EXPECT_STREQ(e.what(), c.out) << c.in;
            // The error must also carry the text it was given, so a caller can tell what could not
            // be read.
            EXPECT_EQ(e.source(), QString::fromUtf8(c.in)) << c.in;
        }
    }
}

// Phonemes as readable letters: the lexicon maps words to their own upper-cased letters, and the
// scripted model answers "<word>" for the word it is asked.
Json lexiconJson() {
    // Splits by UTF-16 unit, which equals one code point for all the symbols used here.
    auto phones = [](const char *s) {
        Json list = Json::array();
        for (const QChar c : QString::fromUtf8(s)) list.push_back(QString(c).toStdString());
        return list;
    };
    // The two escapes in "butter" are a flap and a glottal stop. symbols() has neither, so the
    // front end has to replace them before its result can pass. X and Y are left out of the
    // case-sensitive group, which the refusal test relies on.
    return {{"lower", {{"hello", phones("HELO")}, {"world", phones("WRLD")}, {"three", phones("TRI")}, {"well", phones("WEL")},
                       {"a", phones("A")}, {"b", phones("B")}, {"butter", phones("BA\u027e\u0294R")}}},
            {"caseSensitive", {{"D", phones("DI")}, {"N", phones("EN")}, {"A", phones("EI")}, {"S", phones("ES")}}}};
}

// The angle brackets, lower-case letters and apostrophe are here for the scripted model's answers,
// such as <don't>; without them those answers would be refused as unknown symbols.
std::set<char32_t> symbols() {
    std::set<char32_t> s;
    for (char32_t c : std::u32string(U" .,!?;:ABCDEFGHIJKLMNOPQRSTUVWXYZ<>abcdefghijklmnopqrstuvwxyz'")) s.insert(c);
    return s;
}

// A front end with its word model scripted. The answer <word> in a result shows that the word was
// not found in the lexicon and went to the model.
struct Front {
    // Records each word the model was asked for, in order. It is declared before frontend, whose
    // callback writes to it, so it exists for as long as the callback can run.
    QStringList modelled;
    orvane::EnglishFrontend frontend{orvane::AppleLexicon(lexiconJson()),
                                     [this](const QString &w) {
                                         modelled << w;
                                         // "silent" gets an empty answer, to reach the error for a
                                         // word without a pronunciation.
                                         return w == u"silent" ? QString() : u'<' + w + u'>';
                                     },
                                     symbols()};
    // Runs without ever cancelling and turns each chunk's code points into a QString, so that
    // expectations can be written as plain text.
    QStringList chunks(const QString &text) {
        QStringList out;
        for (const auto &chunk : frontend.phonemize(text, [] { return false; }).chunks)
            out << QString::fromUcs4(chunk.data(), qsizetype(chunk.size()));
        return out;
    }
};

TEST(OrvaneEnglishFrontend, TurnsWordsIntoPhonemeChunksLineByLine) {
    struct Case {
        const char *name;
        const char *text;
        QStringList chunks;
    };
    // In "3D" the digit becomes the word "three" from the lower group and D comes from the
    // case-sensitive one, giving "TRI DI". "well-known" is not in the lexicon as a whole, so its
    // parts are looked up separately: WEL is found and known goes to the model. "in 2000" shows
    // that numbers become words before any lookup.
    const Case cases[] = {
        {"pauses stay with the word before", "Hello, world.", {"HELO, WRLD."}},
        {"blank lines finish lines", "Hello\n\n\n\nworld", {"HELO", "WRLD"}},
        {"acronyms are spelled", "NASA", {"EN EI ES EI"}},
        {"digits are spelled by their words", "3D", {"TRI DI"}},
        {"a hyphenated word not in the lexicon", "well-known", {"WEL <known>"}},
        {"a free-standing dash is a pause", "a - b", {"A , B"}},
        {"typographic apostrophes and dashes", "don\u2019t\u2014b", {"<don't> B"}},
        {"flaps and glottal stops", "butter", {"BATtR"}},
        {"numbers are spelled first", "in 2000", {"<in> <two> <thousand>"}},
        {"quotes and brackets separate", "\"hello\"(world)", {"HELO WRLD"}},
    };
    for (const Case &c : cases) {
        // A new front end for each case, so nothing carries over between them.
        Front f;
        EXPECT_EQ(f.chunks(QString::fromUtf8(c.text)), c.chunks) << c.name;
    }
}

TEST(OrvaneEnglishFrontend, RefusesTextItCannotSay) {
    struct Case {
        const char *name;
        QString text;
        const char *error;
    };
    // The messages also fix the order of the checks. 65537 letters in one word would break the
    // word limit too, but the overall length is reported, so that check comes first.
    const Case cases[] = {
        {"an accented word", QStringLiteral("caf\u00e9"), "Unsupported English word"},
        {"only separators and pauses", QStringLiteral(" ... , ()"), "No speakable words"},
        {"a spelled token with a symbol", QStringLiteral("X2\u00e9"), "Unsupported spelling token"},
        {"a letter missing from the lexicon", QStringLiteral("XY"), "Missing spelling pronunciation"},
        {"a word past the model's length", QString(63, u'z'), "Unsupported English word"},
        {"the model gives nothing", QStringLiteral("silent"), "Empty pronunciation"},
        {"a symbol the voice lacks", QStringLiteral("hello \u00a7"), "Unsupported English word"},
        {"over the length limit", QString(65537, u'a'), "Answer exceeds supported length"},
    };
    for (const Case &c : cases) {
        Front f;
        try {
            f.chunks(c.text);
            ADD_FAILURE() << c.name << " was said";
        } catch (const OrvaneFormatError &e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
    // 65,536 units is still within the limit (and fails only on its word length).
    Front f;
    try {
        f.chunks(QString(65536, u'a'));
    } catch (const OrvaneFormatError &e) {
        EXPECT_STREQ(e.what(), "Unsupported English word");
    }
}

// The cancel callback is polled while words are being worked through, and a true answer ends the
// call with OrvaneStateError, a different type from the one used for unreadable text.
TEST(OrvaneEnglishFrontend, StopsBetweenWordsOnceCancelledAndReadsOnlyValidLexicons) {
    Front f;
    int asked = 0;
    try {
        // The first poll returns false and the second true, so the work starts and is then
        // stopped.
        f.frontend.phonemize(QStringLiteral("hello world again"), [&] { return ++asked > 1; });
        ADD_FAILURE() << "not cancelled";
    } catch (const OrvaneStateError &e) {
        EXPECT_STREQ(e.what(), "Speech request cancelled");
    }
    // Of the three words only "again" is missing from the lexicon and would reach the model, so an
    // empty list shows that it was not processed.
    EXPECT_TRUE(f.modelled.isEmpty()) << "nothing after the cancel was modelled";

    struct Case {
        const char *name;
        Json lexicon;
        const char *error;
    };
    // Both groups must be present and be objects, and each pronunciation must be a non-empty list
    // of strings of one code point each. An empty group is allowed, as the last three rows need
    // one to get as far as the entry error.
    const Case cases[] = {
        {"no case-sensitive group", {{"lower", Json::object()}}, "Missing Apple lexicon group"},
        {"a group that is a list", {{"lower", Json::array()}, {"caseSensitive", Json::object()}}, "Missing Apple lexicon group"},
        {"an empty pronunciation", {{"lower", {{"x", Json::array()}}}, {"caseSensitive", Json::object()}}, "Invalid Apple lexicon entry"},
        {"two code points in one symbol", {{"lower", {{"x", {"ab"}}}}, {"caseSensitive", Json::object()}}, "Invalid Apple lexicon entry"},
        {"a number for a symbol", {{"lower", Json::object()}, {"caseSensitive", {{"X", {1}}}}}, "Invalid Apple lexicon entry"},
    };
    for (const Case &c : cases) {
        try {
            // Checking happens in the constructor, so a bad lexicon fails when it is loaded and
            // not at the first lookup.
            orvane::AppleLexicon lexicon(c.lexicon);
            ADD_FAILURE() << c.name << " was read";
        } catch (const OrvaneFormatError &e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
    const orvane::AppleLexicon lexicon(lexiconJson());
    // The second part of a result names the group that matched. "HELLO" has no exact entry and is
    // found through its lower-case form.
    EXPECT_EQ(lexicon.lookup("D")->second, "caseSensitive");
    EXPECT_EQ(lexicon.lookup("HELLO")->second, "lower");
    // Neither group has "d": the lower one lacks it, and "D" in the other does not match it.
    EXPECT_FALSE(lexicon.lookup("d").has_value()) << "the case-sensitive map is matched exactly";
}

}  // namespace
