// The tolerant XML reader: each repair step on the texts that show it, and the whole parse.
#include "core/text/xml_utils.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using Step = QString (*)(const QString &);

// One row runs a single repair step on its own, so the wanted text is what that step returns and
// need not be well-formed XML. Inputs are read as C strings, so a zero character cannot be part of
// one.
struct RepairCase {
    const char *name;
    Step step;
    const char *input;
    const char *want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RepairCase; without it, failures would print the raw bytes of the struct.
void PrintTo(const RepairCase &c, std::ostream *os) { *os << c.name; }

// Counting explains many rows. In "x]]>y<![CDATA[z]]>w]]>" there are three closers for one opener,
// so the two leftmost go and the last stays. Entities are replaced one kind after another, "&amp;"
// before "&lt;": "&amp;lt;" becomes "&lt;" and then "<", whereas "&amp;amp;" stops at "&amp;"
// because no kind gets a second pass. For "<a>x</a></a>y</b>", one "</a>" is surplus and "</b>"
// has no opener, which leaves "<a>x</a>y". Tab, line feed and carriage return are the control
// characters that survive.
const RepairCase kRepairCases[] = {
    {"empty_text_gets_a_root", XmlUtils::sanitizeXml, "", "<root></root>"},
    {"text_without_tags_is_wrapped", XmlUtils::sanitizeXml, "hello", "<root>hello</root>"},
    {"unclosed_rss_and_channel_closed_in_order", XmlUtils::sanitizeXml,
     "<rss><channel><item><title>x</title></item>", "<rss><channel><item><title>x</title></item></channel></rss>"},
    {"surplus_cdata_closers_removed_from_the_left", XmlUtils::fixCdataSections, "x]]>y<![CDATA[z]]>w]]>",
     "xy<![CDATA[zw]]>"},
    {"missing_cdata_closers_appended", XmlUtils::fixCdataSections, "<a><![CDATA[1<![CDATA[2</a>", "<a><![CDATA[1<![CDATA[2</a>]]>]]>"},
    {"one_pass_per_entity_amp_amp", XmlUtils::fixHtmlEntities, "&amp;amp;", "&amp;"},
    {"one_pass_per_entity_amp_lt", XmlUtils::fixHtmlEntities, "&amp;lt;", "<"},
    {"entities_in_order", XmlUtils::fixHtmlEntities, "a&nbsp;&quot;b&apos;&gt;", "a \"b'>"},
    {"control_characters_removed", XmlUtils::removeInvalidXmlChars, "a\x01\x08\tb\x0B\x0C\nc\x1F\x7F\rd",
     "a\tb\nc\rd"},
    {"root_closer_appended", XmlUtils::ensureRootElement, "<a>text", "<a>text</a>"},
    {"declaration_is_not_the_first_tag", XmlUtils::ensureRootElement, "<?xml version=\"1.0\"?><feed>x",
     "<?xml version=\"1.0\"?><feed>x</feed>"},
    {"closed_root_left_alone", XmlUtils::ensureRootElement, "<a>x</a>", "<a>x</a>"},
    {"tag_without_closing_bracket_is_not_a_tag", XmlUtils::ensureRootElement, "<a", "<root><a</root>"},
    {"point_closers_before_key_points", XmlUtils::ensureProperTagNesting,
     "<key_points><point>one<point>two</key_points>",
     "<key_points><point>one<point>two</point></point></key_points>"},
    {"later_children_go_in_front_of_earlier_ones", XmlUtils::ensureProperTagNesting,
     "<session_summary><title>t<summary>s</session_summary>",
     "<session_summary><title>t<summary>s</summary></title></session_summary>"},
    {"surplus_closers_removed_from_the_left", XmlUtils::fixMismatchedTags, "<a>x</a></a>y</b>", "<a>x</a>y"},
    {"closer_inserted_before_the_final_closer", XmlUtils::fixMismatchedTags, "<a><b>x</a>  ", "<a><b>x</b></a>  "},
    {"without_a_final_closer_one_is_appended", XmlUtils::fixMismatchedTags, "<a><a>x", "<a><a>x</a>"},
    {"relationship_repair_before_the_parent", XmlUtils::fixNestedTagRelationships,
     "<action_items><item>a<item>b</action_items>", "<action_items><item>a<item>b</item></item></action_items>"},
};

class AppPeripheryXmlRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(AppPeripheryXmlRepair, RewritesTheWholeText) {
    const RepairCase &c = GetParam();
    // The whole result is compared, so a step that also touches other parts of the text, such as
    // trailing spaces, fails its row.
    EXPECT_EQ(c.step(QString::fromUtf8(c.input)).toStdString(), std::string(c.want));
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryXmlRepair, ::testing::ValuesIn(kRepairCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppPeripheryXmlParse, RepairedTextsParse) {
    // The strict parse must refuse this text; otherwise the success below would not show that the
    // repair did the work.
    EXPECT_THROW(XmlUtils::parseStrict(QStringLiteral("<key_points><point>one<point>two</key_points>")), XmlFormatError);
    const XmlDocument doc = XmlUtils::parseXml(QStringLiteral("<key_points><point>one<point>two</key_points>"));
    EXPECT_EQ(doc.root.qualifiedName, QStringLiteral("key_points"));
    // The repair puts both "</point>" closers before "</key_points>", so the second point ends up
    // inside the first. The inner text joins all levels without a separator.
    EXPECT_EQ(doc.root.innerText(), QStringLiteral("onetwo"));

    // A null string is repaired to "<root></root>", so the caller gets an empty tree rather than
    // an error.
    const XmlDocument empty = XmlUtils::parseXml(QString());
    EXPECT_EQ(empty.root.qualifiedName, QStringLiteral("root"));
    EXPECT_TRUE(empty.root.children.empty());

    const XmlDocument rss = XmlUtils::parseXml(QStringLiteral("<rss><channel><item><title>x</title></item>"));
    // The lookup returns null when nothing matches, so this must stop the test before the next
    // line dereferences the result.
    ASSERT_NE(rss.root.firstDescendant(QStringLiteral("title")), nullptr);
    EXPECT_EQ(rss.root.firstDescendant(QStringLiteral("title"))->innerText(), QStringLiteral("x"));
}

TEST(AppPeripheryXmlParse, KeepsQualifiedAndLocalNamesApart) {
    const XmlDocument doc = XmlUtils::parseXml(
        QStringLiteral("<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><item>"
                       "<enclosure sparkle:version=\"55\"/><sparkle:shortVersionString>1.2.3</sparkle:shortVersionString>"
                       "</item></rss>"));
    // The lookup by local name ignores the prefix, while firstDescendant compares the full name as
    // written. That is why the bare name finds nothing in the last check.
    const XmlNode *node = doc.root.firstDescendantByLocalName(QStringLiteral("shortVersionString"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->qualifiedName, QStringLiteral("sparkle:shortVersionString"));
    EXPECT_EQ(doc.root.firstDescendant(QStringLiteral("shortVersionString")), nullptr);
}

TEST(AppPeripheryXmlParse, HostileTextsEndInAFormatErrorNotACrash) {
    // Nested deeper than the reader goes, even after the repair.
    QString deep;
    for (int i = 0; i < 5000; ++i) deep += QStringLiteral("<a>");
    // A stack overflow from unbounded recursion could not be caught as an exception; it would end
    // the whole test program.
    EXPECT_THROW(XmlUtils::parseXml(deep), XmlFormatError);
}

// A document type is refused whatever it declares, before any of its entities is expanded or
// fetched, and the repair does not take it out.
TEST(AppPeripheryXmlParse, ADocumentTypeIsRefusedWhateverItDeclares) {
    struct Case {
        const char *name;
        QString text;
    };
    // In the first text each entity from b to e repeats the one before it ten times, so one "&e;"
    // stands for 10,000 copies of a, and the three in the body for 30,000. The last text leaves
    // its elements open and contains "&nbsp;", so it needs the repair as well, yet must fail for
    // the same reason as the others.
    const Case cases[] = {
        {"entities that expand without bound",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                        "<l>&e;&e;&e;</l>")},
        {"one small entity", QStringLiteral("<!DOCTYPE r [<!ENTITY v \"1.2.3\">]><r><item><title>&v;</title></item></r>")},
        {"an external entity", QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>")},
        {"parameter entities", QStringLiteral("<!DOCTYPE r [<!ENTITY % p \"<!ENTITY q 'qqqq'>\"> %p;]><r>&q;</r>")},
        {"a bare document type", QStringLiteral("<!DOCTYPE rss><rss><channel><item><title>1.0.0</title></item></channel></rss>")},
        {"one the repair would have to reach", QStringLiteral("<!DOCTYPE r [<!ENTITY v \"x\">]><r><item>&v;&nbsp;")},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case keeps a line logged by an earlier one from satisfying the
        // check.
        rozi::test::ScopedLogCapture logs;
        // The message matters as well as the type, hence a catch instead of EXPECT_THROW.
        // ADD_FAILURE records a text that was read and lets the remaining cases run.
        try {
            XmlUtils::parseXml(c.text);
            ADD_FAILURE() << c.name << ": read";
        } catch (const XmlFormatError &e) {
            EXPECT_STREQ(e.what(), "Unable to parse XML response: a document type declaration is not accepted") << c.name;
        }
        EXPECT_TRUE(logs->contains(QStringLiteral("a document type declaration is not accepted"))) << c.name;
    }
    // Without one, the same text reads.
    const XmlDocument doc = XmlUtils::parseXml(QStringLiteral("<r><item><title>1.2.3</title></item></r>"));
    EXPECT_EQ(doc.root.innerText(), QStringLiteral("1.2.3"));
}

TEST(AppPeripheryXmlParse, TheUnbalancedTagRepairStopsAfterItsNameLimit) {
    // One unclosed tag per name inside a closed root: every name up to the limit gets its closer in
    // front of the final one; the names after it are left as they are.
    const int names = XmlUtils::kMaxRepairedTagNames + 2;
    QString text = QStringLiteral("<r>");
    for (int i = 0; i < names; ++i) text += QStringLiteral("<t%1>").arg(i);
    text += QStringLiteral("</r>");
    rozi::test::ScopedLogCapture logs;
    const QString repaired = XmlUtils::fixMismatchedTags(text);
    // "r" uses up one place of the 64, so t0 to t62 are closed and t63 to t65 are not. Searching
    // with the brackets keeps "</t6>" from matching inside "</t62>".
    for (int i = 0; i < names; ++i)  // "r" is the first name
        EXPECT_EQ(repaired.contains(QStringLiteral("</t%1>").arg(i)), i + 1 < XmlUtils::kMaxRepairedTagNames) << i;
    // Each closer goes directly in front of the final "</r>", so the one handled last, t62, ends
    // up next to it. The numbers written out here and in the log line follow from a limit of 64
    // and must change with it.
    EXPECT_TRUE(repaired.endsWith(QStringLiteral("</t62></r>")));
    EXPECT_TRUE(logs->contains(QStringLiteral("XML repair balances only the first 64 of 67 tag names")));
}

// A parse that keeps the tree up to the end of the first element of a name: that element whole
// (one of the same name inside it ends nothing), nothing after it, and the same errors as the
// whole parse, for the text after the element is still read.
TEST(AppPeripheryXmlParse, KeepingUpToTheFirstElementReadsTheWholeText) {
    struct Case {
        const char *name;
        const char *text;
        const char *rootText;  // the kept tree's text; null: a format error
    };
    // In the second text the inner item closes first, but the kept tree runs on to the closer of
    // the outer one: "in" and "out" stay, "next" goes. In the first text the channel title "c" is
    // dropped too, because it follows the item. The two texts with a null result break after a
    // complete item, so a reader that stopped there would wrongly accept them.
    const Case cases[] = {
        {"later items are left out", "<rss><channel><item><title>1</title></item><item><title>2</title></item>"
                                     "<title>c</title></channel></rss>", "1"},
        {"an item inside the first ends nothing",
         "<rss><item><item><title>in</title></item><title>out</title></item><item>next</item></rss>", "inout"},
        {"the root is the item", "<item><title>1</title></item>", "1"},
        {"no item keeps everything", "<rss><channel><title>a</title><title>b</title></channel></rss>", "ab"},
        {"a repair after the item still reads", "<rss><channel><item><title>1</title></item><item><title>2</title></item>", "1"},
        {"an error after the item fails", "<r><item>1</item><a b=\"1></a></r>", nullptr},
        {"a second root after the item fails", "<item>1</item><item>2</item>", nullptr},
    };
    for (const Case &c : cases) {
        rozi::test::ScopedLogCapture logs;
        const QString text = QString::fromUtf8(c.text);
        if (!c.rootText) {
            // Both forms must refuse the text: keeping less of the tree must not hide an error.
            EXPECT_THROW(XmlUtils::parseXml(text, u"item"), XmlFormatError) << c.name;
            EXPECT_THROW(XmlUtils::parseXml(text), XmlFormatError) << c.name;
            continue;
        }
        const XmlDocument kept = XmlUtils::parseXml(text, u"item");
        // This reads the text of the whole kept tree, not just the item, so anything left over
        // from behind the item would show.
        EXPECT_EQ(kept.root.innerText(), QString::fromUtf8(c.rootText)) << c.name;
        // The first item is the same as in the whole tree.
        const XmlDocument whole = XmlUtils::parseXml(text);
        const XmlNode *keptItem = kept.firstElement(QStringLiteral("item"));
        const XmlNode *wholeItem = whole.firstElement(QStringLiteral("item"));
        // Both may be null, as for the text without an item. If only one were, the comparison
        // below would dereference null or be skipped unnoticed.
        ASSERT_EQ(keptItem == nullptr, wholeItem == nullptr) << c.name;
        if (keptItem) EXPECT_EQ(keptItem->innerText(), wholeItem->innerText()) << c.name;
    }
    // A nesting the parser refuses is refused after the item too.
    QString deep = QStringLiteral("<r><item>1</item>");
    // Openers and closers match in number, so the text is well-formed and its depth is the only
    // ground for refusal. It has to be one more than kMaxDepth to pass the limit.
    for (int i = 0; i < XmlUtils::kMaxDepth + 1; ++i) deep += QStringLiteral("<a>");
    for (int i = 0; i < XmlUtils::kMaxDepth + 1; ++i) deep += QStringLiteral("</a>");
    deep += QStringLiteral("</r>");
    rozi::test::ScopedLogCapture logs;
    EXPECT_THROW(XmlUtils::parseXml(deep, u"item"), XmlFormatError);
}

TEST(AppPeripheryXmlParse, UnparsableAfterRepairNamesTheError) {
    try {
        // The attribute value never gets its closing quote, and balancing tags does not supply
        // one, so the error outlasts the repair. Only the prefix of the message is compared; the
        // reason after it may vary.
        XmlUtils::parseXml(QStringLiteral("<a b=\"1></a>"));
        FAIL() << "expected a format error";
    } catch (const XmlFormatError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Unable to parse XML response: ")));
    }
}

}  // namespace
