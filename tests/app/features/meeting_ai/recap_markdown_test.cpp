// The recap Markdown: what the model generated, cleaned, and the display, e-mail, plain-text and
// rebased forms of a stored recap.
#include "core/text/recap_markdown.h"
#include "features/meeting_ai/summary_recap_cleaner.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Both sides are optional texts, so a refusal is told apart from a recap that was cleaned down to
// nothing.
TEST(RecapMarkdownCleaning, GeneratedRecapsAreCleanedOrRefused) {
    struct Case {
        const char *name;
        QString generated;
        std::optional<QString> cleaned;  // none: no recap
    };
    // A lone high surrogate is half of a UTF-16 pair and no character by itself. It is put in as a
    // QChar because a string literal cannot name it.
    const QString loneHigh = QStringLiteral("## Overview\nBad ") + QChar(0xD800) + QStringLiteral(" text");
    // Several cases come in pairs that mark a border. Two Key Points sections with the body "- a"
    // shrink to one, but "- a" and "- b" both stay; "* item" becomes a dash bullet, but "* * *"
    // and "***" stay rules. In the tilde case the three backticks do not close the fence, so "* b"
    // is kept and just "* c" after the closing tildes is changed.
    const std::vector<Case> cases = {
        {"one markdown fence around the whole recap is dropped", "```markdown\n## Overview\nText\n```", "## Overview\nText"},
        {"a closing fence of four backticks leaves it fenced", "```markdown\n## Overview\nText\n````",
         "```markdown\n## Overview\nText\n````"},
        {"star bullets become dashes", "## Overview\n* item\n  * nested", "## Overview\n- item\n  - nested"},
        {"a spaced star rule stays a rule", "## Overview\n* * *\n***", "## Overview\n* * *\n***"},
        {"stars inside a fence stay", "## Overview\n```\n* code\n```\n* item", "## Overview\n```\n* code\n```\n- item"},
        {"a tilde fence shields its stars until its own close", "~~~ text\n* a\n```\n* b\n~~~\n* c",
         "~~~ text\n* a\n```\n* b\n~~~\n- c"},
        {"an identical repeated section goes", "## Key Points\n- a\n\n## Key Points\n- a\n", "## Key Points\n- a"},
        {"a repeated heading with another body stays", "## Key Points\n- a\n## key points\n- b", "## Key Points\n- a\n## key points\n- b"},
        {"sections repeated inside a fence are not sections", "Intro\n```\n## A\nx\n## A\nx\n```", "Intro\n```\n## A\nx\n## A\nx\n```"},
        {"reasoning before the recap is removed", "<think>plan</think>\n## Overview\nText", "## Overview\nText"},
        {"carriage returns become line breaks", "## Overview\r\nText\rMore", "## Overview\nText\nMore"},
        {"a lone high surrogate gives no recap", loneHigh, std::nullopt},
        {"blank text gives no recap", " \n\t", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeGeneratedRecapMarkdown(c.generated), c.cleaned);
    }
}

// A value cut off in the middle can leave the start of the next JSON part at its end. "Title,["
// loses both trailing signs and "Weekly sync {" loses the brace and the space before it, while
// "Plan {a}" is kept because its brace is closed.
TEST(RecapMarkdownCleaning, ShortTextsLoseTheRemainsOfACutOffValue) {
    struct Case {
        QString text;
        QString cleaned;
    };
    for (const Case &c : {Case{QStringLiteral("Weekly sync {"), QStringLiteral("Weekly sync")},
                          Case{QStringLiteral("Title,["), QStringLiteral("Title")}, Case{QStringLiteral("  "), QString()},
                          Case{QString(), QString()}, Case{QStringLiteral("Plan {a}"), QStringLiteral("Plan {a}")}}) {
        SCOPED_TRACE(c.text.toStdString());
        // Null and empty QStrings compare equal, so the blank cases do not pin down which of the
        // two comes back.
        EXPECT_EQ(cleanSummaryRecapText(c.text), c.cleaned);
    }
}

// The older answer has separate fields in place of one Markdown text. Parts without usable text
// are left out along with their heading, so a recap does not show empty sections.
TEST(RecapMarkdownCleaning, TheOlderEnvelopeBecomesSectionsUnderTheGivenHeadings) {
    // Holds one odd value of each kind. The summary is trimmed and its line break normalised; the
    // object in key_points gives "two", as its null and blank values are skipped; the empty point
    // is dropped; and action_items, being text and not a list, gives no section.
    const Json answer = Json::parse(R"({"summary":" Short.\r\nMore ","key_points":["one",{"a":"two","b":null,"c":" "},""],
                                        "action_items":"not a list"})");
    // The heading for action items is passed before the one for key points. "Aufgaben" does not
    // appear in the result because its section is empty.
    EXPECT_EQ(convertLegacyRecapEnvelopeToMarkdown(answer, QStringLiteral("Aufgaben"), QStringLiteral("Kernpunkte")),
              QStringLiteral("Short.\nMore\n\n## Kernpunkte\n\n- one\n- two"));
    // A blank heading takes its whole section away, points included, and just the summary is left.
    EXPECT_EQ(convertLegacyRecapEnvelopeToMarkdown(answer, QStringLiteral("Action Items"), QStringLiteral("  ")),
              QStringLiteral("Short.\nMore"));
    // An envelope whose parts are all empty gives none and not an empty recap, so a caller can
    // tell that there is nothing to store.
    EXPECT_EQ(recapMarkdownFromGeneratedEnvelope(Json::parse(R"({"key_points":[]})"), QStringLiteral("A"), QStringLiteral("K")),
              std::nullopt);
    // A title alone is no recap.
    EXPECT_EQ(recapMarkdownFromGeneratedEnvelope(Json::parse(R"({"title":"T"})"), QStringLiteral("A"), QStringLiteral("K")), std::nullopt);
    // The key being present settles it: with recap_markdown set to null, the summary "x" is not
    // used as a fallback.
    EXPECT_EQ(recapMarkdownFromGeneratedEnvelope(Json::parse(R"({"recap_markdown":null,"summary":"x"})"), QStringLiteral("A"),
                                                 QStringLiteral("K")),
              std::nullopt)
        << "recap_markdown wins even when it is no text";
}

// Works on what is already stored and changes just the returned text. Blank lines are put around a
// bullet run so that Markdown reads it as a list and does not join it to the neighbouring
// paragraph.
TEST(RecapMarkdownForms, DisplayFormConvertsLegacyHeadersAndNeutralisesHtmlBlocks) {
    struct Case {
        const char *name;
        QString stored;
        QString display;
    };
    // A line ending in a colon is a header when bullets follow: "Key Points:" becomes a level-two
    // heading, but "Notes:" over a plain line and "1. Step:" do not. For HTML the backslash before
    // the angle bracket makes Markdown show the tag as text. Three spaces of indent still count as
    // HTML and get it; four make a code block, where the backslash itself would show.
    const std::vector<Case> cases = {
        {"a legacy header over bullets becomes a section", QStringLiteral("Key Points:\n\n• First\n• Second\nClosing line"),
         QStringLiteral("## Key Points\n\n- First\n- Second\n\nClosing line")},
        {"a colon line without bullets stays", QStringLiteral("Notes:\nplain line"), QStringLiteral("Notes:\nplain line")},
        {"a numbered line is no header", QStringLiteral("1. Step:\n• a"), QStringLiteral("1. Step:\n\n- a")},
        {"a bullet run after text gets a blank line", QStringLiteral("Intro\n• a"), QStringLiteral("Intro\n\n- a")},
        {"a block tag line is escaped", QStringLiteral("<div>hello</div>"), QStringLiteral("\\<div>hello</div>")},
        {"a lone opening tag with attributes is escaped", QStringLiteral("   <span class=\"x\">"), QStringLiteral("   \\<span class=\"x\">")},
        {"comments, scripts and declarations are escaped", QStringLiteral("<!-- c -->\n<script>x\n<!DOCTYPE html>\n<?php"),
         QStringLiteral("\\<!-- c -->\n\\<script>x\n\\<!DOCTYPE html>\n\\<?php")},
        {"inline html inside text stays", QStringLiteral("a <b>bold</b> word"), QStringLiteral("a <b>bold</b> word")},
        {"four spaces make code, not html", QStringLiteral("    <div>"), QStringLiteral("    <div>")},
        {"html inside a fence stays", QStringLiteral("```html\n<div>x</div>\n```\n<div>y</div>"),
         QStringLiteral("```html\n<div>x</div>\n```\n\\<div>y</div>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recapMarkdownForDisplay(c.stored), c.display);
    }
}

// The e-mail form is a list of JSON blocks whose texts already hold HTML, so the recap's own angle
// brackets are escaped and just the tags made from its Markdown remain.
TEST(RecapMarkdownForms, EmailFormGroupsHeadingsParagraphsAndLists) {
    struct Case {
        const char *name;
        QString recap;
        const char *blocks;
    };
    // In the first case the heading turns into the list's title and leaves no header block of its
    // own. The indented "detail" goes under the item before it, and the numbered line joins the
    // same list with "2." kept in its text. Over a paragraph the heading stays a separate block,
    // and the two lines are joined by a line break tag.
    const std::vector<Case> cases = {
        {"a heading over a list is its title", QStringLiteral("## Action Items\n- Send **deck**\n  - detail\n2. Call _Ana_"),
         R"([{"type":"list","items":[{"text":"Send <strong>deck</strong>","subitems":["detail"]},{"text":"2. Call <em>Ana</em>","subitems":[]}],"title":"Action Items"}])"},
        {"a heading over a paragraph is a header block", QStringLiteral("## Overview\nLine one\nLine two\n\nNext"),
         R"([{"type":"header","level":2,"content":"Overview"},{"type":"paragraph","content":"Line one<br>Line two"},{"type":"paragraph","content":"Next"}])"},
        {"escaped html shows as text", QStringLiteral("<div>hello</div>"),
         R"([{"type":"paragraph","content":"&lt;div&gt;hello&lt;&#47;div&gt;"}])"},
        {"a heading with nothing after it is dropped", QStringLiteral("### Lonely\n## Notes\n- a"),
         R"([{"type":"list","items":[{"text":"a","subitems":[]}],"title":"Notes"}])"},
        {"an indented line without an item before it is an item", QStringLiteral("Intro\n  - first"),
         R"([{"type":"paragraph","content":"Intro"},{"type":"list","items":[{"text":"first","subitems":[]}]}])"},
        {"an empty recap has no blocks", QStringLiteral(" \n "), "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are ordered JSON, so comparing the dumps also fixes the order of the keys:
        // type, items, then title.
        EXPECT_EQ(formatRecapMarkdownForEmail(c.recap).dump(), Json::parse(c.blocks).dump());
    }
}

// For places that show no formatting: a link keeps its target in brackets, since nothing could be
// clicked, and a heading gets a colon to set it off from the text below.
TEST(RecapMarkdownForms, PlainTextDropsMarkupAndKeepsTargets) {
    struct Case {
        QString recap;
        QString plain;
    };
    // The pairs show where a rule stops. "Next steps" gains a colon but "Why?" already ends in
    // punctuation; a link without a text gives its bare target; the underscores of snake_case_name
    // are not emphasis; and backticks without a closing partner stay as they are.
    for (const Case &c : {
             Case{QStringLiteral("## Next steps"), QStringLiteral("Next steps:")},
             Case{QStringLiteral("## Why?"), QStringLiteral("Why?")},
             Case{QStringLiteral("[Docs](docs/guide)"), QStringLiteral("Docs (docs/guide)")},
             Case{QStringLiteral("[](docs/guide)"), QStringLiteral("docs/guide")},
             Case{QStringLiteral("![chart]()"), QStringLiteral("chart")},
             Case{QStringLiteral("<div>hello</div>"), QStringLiteral("hello")},
             Case{QStringLiteral("See <https://rozi.dev> now"), QStringLiteral("See https://rozi.dev now")},
             Case{QStringLiteral("- **Bold** and *it* and snake_case_name"), QStringLiteral("• Bold and it and snake_case_name")},
             Case{QStringLiteral("Run ``a ` b`` and `x` but ```lone"), QStringLiteral("Run a ` b and x but ```lone")},
             Case{QStringLiteral("a<!-- hidden -->b <br/> c"), QStringLiteral("ab  c")},
             Case{QStringLiteral("Legacy:\n• one"), QStringLiteral("Legacy:\n\n• one")},
         }) {
        SCOPED_TRACE(c.recap.toStdString());
        EXPECT_EQ(recapMarkdownToPlainText(c.recap), c.plain);
    }
}

// Shifts the headings so that they fit below a heading of the surrounding page, keeping their
// distance from each other as far as six levels allow.
TEST(RecapMarkdownForms, HeadingsAreRebasedWithinSixLevels) {
    // Under base 3 the level-two heading moves to 4 and the level-three one to 5.
    EXPECT_EQ(rebaseRecapMarkdownHeadings(QStringLiteral("## A\n### B"), 3), QStringLiteral("#### A\n##### B"));
    // Here the same shift would give 7 and 8. Both are held at 6, the deepest Markdown heading,
    // and so the difference between them is lost.
    EXPECT_EQ(rebaseRecapMarkdownHeadings(QStringLiteral("## A\n### B"), 6), QStringLiteral("###### A\n###### B"));
    // Under base 2 both the level-one and the level-two heading land on 3. Up to three leading
    // spaces still make a heading and are dropped, while "#NoSpace" is ordinary text and stays
    // unchanged.
    EXPECT_EQ(rebaseRecapMarkdownHeadings(QStringLiteral("# Top\n   ## Indented\n#NoSpace\ntext"), 2),
              QStringLiteral("### Top\n### Indented\n#NoSpace\ntext"));
    // The result is held within range, not just the base: a far too low base pulls even a
    // level-six heading up to 1 and no further.
    EXPECT_EQ(rebaseRecapMarkdownHeadings(QStringLiteral("###### Deep"), -9), QStringLiteral("# Deep"));
}

}  // namespace
