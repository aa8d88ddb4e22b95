// The French, Spanish and Hindi sentences to phonemes on the synthetic data file and network: the
// number rules of each language, lexicon look-ups with their context, what is written unchanged,
// and the refusals.
#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_errors.h"
#include "features/read_aloud/orvane_multilingual_g2p.h"

#include "orvane_fixtures.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using orvane::OrvaneMultilingualG2p;

namespace {

// Runs whole sentences through one shared converter built from the fixture's compressed
// configuration and network, and compares the phonemes. Numbers and known words have exact
// expected results. Where the network predicts a part, only the text around it is checked. The
// refusal tests build their own converters from changed configurations and also fix which check
// comes first when two things are wrong.
Json config() { return orvane::jsonObject(orvane::gunzip(orvane_fixtures::file("OrvaneFrontend/g2p.json.gz"), 64 << 20), "not an object"); }
QByteArray network() { return orvane_fixtures::file("OrvaneFrontend/multilingual.bin"); }
const QString kSource = QString::fromLatin1(orvane_fixtures::kSourceSha256);

// Built at the first call and then shared, so the resources are unpacked and loaded once for all
// sentences. It is const, so no test can change it for the next.
const OrvaneMultilingualG2p &g2p() {
    static const OrvaneMultilingualG2p instance(network(), config(), kSource);
    return instance;
}

// The callback is the cancellation check; false lets the sentence run to its end.
QString say(const QString &sentence, const char *language) { return g2p().phonemize(sentence, QString::fromLatin1(language), [] { return false; }); }

TEST(OrvaneMultilingual, ReadsNumbersByEachLanguagesRules) {
    struct Case {
        const char *name;
        const char *language;
        QString text;
        QString phonemes;
    };
    // Several cases work in pairs. 21000 and 11000 both have a thousands part ending in 1, but
    // only the first loses a final o. The word for 2 is unstressed in 2000 and stressed when
    // digits are read one by one. In the ten-digit case, 2 has real phonemes and the other digits
    // come out as frn and the digit.
    const Case cases[] = {
        {"French millions with their grouping spaces", "fr", QStringLiteral("1 000 000"), QStringLiteral("\u0153\u0303 milj\u02c8\u0254\u0303")},
        {"French thousand alone", "fr", QStringLiteral("1000"), QStringLiteral("m\u02c8il")},
        {"French stress only on the last word", "fr", QStringLiteral("2000"), QStringLiteral("d\u00f8 m\u02c8il")},
        {"French percent", "fr", QStringLiteral("21 %"), QStringLiteral("v\u025b\u0303te\u02c8\u0153\u0303 p\u02c8u\u0281 s\u02c8\u0251\u0303")},
        {"Spanish twenty-one thousand drops its o", "es", QStringLiteral("21000"), QStringLiteral("bejntj\u02c8un m\u02c8il")},
        {"Spanish eleven thousand stays whole", "es", QStringLiteral("11000"), QStringLiteral("\u02c8on\u03b8e m\u02c8il")},
        {"Spanish one hundred and one", "es", QStringLiteral("101"), QStringLiteral("\u03b8j\u02c8ento \u02c8uno")},
        {"Spanish one hundred", "es", QStringLiteral("100"), QStringLiteral("\u03b8j\u02c8en")},
        {"Spanish d softens after a vowel", "es", QStringLiteral("de 2"), QStringLiteral("de \u00f0\u02c8os")},
        {"Spanish d stays after n", "es", QStringLiteral("con 2"), QStringLiteral("kon d\u02c8os")},
        {"Hindi digits read as ASCII ones", "hi", QStringLiteral("\u0967\u0968\u0969"), QStringLiteral("s\u02c8\u0259\u028a t\u02c8e\u02d0is")},
        {"ten digits one by one", "fr", QStringLiteral("1234567890"),
         QStringLiteral("frn1 d\u02c8\u00f8 frn3 frn4 frn5 frn6 frn7 frn8 frn9 frn0")},
    };
    for (const Case &c : cases) EXPECT_EQ(say(c.text, c.language), c.phonemes) << c.name;
}

TEST(OrvaneMultilingual, LooksWordsUpWithTheirContextAndWritesTheRestAsItStands) {
    // The brackets are set aside for the look-up and put back around the phonemes.
    EXPECT_EQ(say(QStringLiteral("(bonjour)"), "fr"), QStringLiteral("(b\u0254\u0303\u0292\u02c8u\u0281)"));
    EXPECT_EQ(say(QStringLiteral("bonjour \u2014 bonjour"), "fr"),
              QStringLiteral("b\u0254\u0303\u0292\u02c8u\u0281 \u2014 b\u0254\u0303\u0292\u02c8u\u0281"))
        << "a word of punctuation alone is written unchanged";
    EXPECT_EQ(say(QStringLiteral("peut-\u00eatre"), "fr"), QStringLiteral("p\u00f8t\u025bt\u0281")) << "hyphens never reach the output";
    // The z is the entry for this context. Only the start is compared, which leaves the second
    // word open.
    EXPECT_TRUE(say(QStringLiteral("les amis"), "fr").startsWith(QStringLiteral("lez "))) << "the contextual entry wins";
    // The letters go through the network, so their phonemes depend on the fixture's weights and
    // are not compared. 123 follows as two words, one hundred and twenty-three.
    EXPECT_TRUE(say(QStringLiteral("abc123"), "fr").endsWith(QStringLiteral(" frh100 frn23"))) << "a predicted part, then the number";
    // Blank text gives an empty result, not a failure.
    EXPECT_EQ(say(QStringLiteral("   "), "fr"), QString());
}

TEST(OrvaneMultilingual, RefusesOtherLanguagesLongSentencesCancelledCallsAndBadVocabularies) {
    EXPECT_THROW(say(QStringLiteral("hallo"), "de"), OrvaneArgumentError);
    // This text breaks two rules, the language and the length, and the type of the exception shows
    // which one was checked first.
    EXPECT_THROW(say(QString(65537, u'a'), "de"), OrvaneArgumentError) << "the language is checked first";
    try {
        // The same text in a supported language gets as far as the length check. 65,537 is 65,536
        // plus one.
        say(QString(65537, u'a'), "fr");
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE();
    } catch (const OrvaneFormatError &e) {
        EXPECT_STREQ(e.what(), "Answer exceeds supported length");
    }
    // The callback asks to cancel from its first call, and the sentence ends in an exception, not
    // in partial phonemes.
    EXPECT_THROW(g2p().phonemize(QStringLiteral("bonjour amis"), QStringLiteral("fr"), [] { return true; }), OrvaneStateError);

    // The right sizes are 904 input and 109 output symbols, so the first two changes miss by one.
    const std::pair<const char *, std::function<void(Json &)>> broken[] = {
        {"903 input symbols", [](Json &c) { c["vocab"]["in"].erase(c["vocab"]["in"].size() - 1); }},
        {"110 output symbols", [](Json &c) { c["vocab"]["out"].push_back("x"); }},
        {"no French tag", [](Json &c) {
             // The tag is renamed and not erased, so the count is still right and only the missing
             // tag can be the reason.
             for (auto &s : c["vocab"]["in"])
                 if (s == "<fr>") s = "<xx>";
         }},
    };
    for (const auto &[name, change] : broken) {
        // Read anew for each case, so one change does not carry over to the next.
        Json c = config();
        change(c);
        try {
            OrvaneMultilingualG2p(network(), c, kSource);
            ADD_FAILURE() << name;
        } catch (const OrvaneFormatError &e) {
            EXPECT_STREQ(e.what(), "Invalid Orvane multilingual vocabulary") << name;
        }
    }
    Json c = config();
    c["vocab"]["in"] = Json::array();
    try {
        // Both arguments are bad here: a network of three bytes and an empty input vocabulary. The
        // message must be the network's.
        OrvaneMultilingualG2p(network().left(3), c, kSource);
        ADD_FAILURE();
    } catch (const OrvaneFormatError &e) {
        EXPECT_STREQ(e.what(), "Invalid multilingual tensor file") << "the network's errors come first";
    }
}

}  // namespace
