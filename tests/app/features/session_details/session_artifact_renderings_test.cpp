// The session documents beyond their blocks: the text renderings' edge cases, the paragraph model
// that PDF and Word share, the Word package (golden parts), a long PDF (checked by pdfinfo and
// pdftotext), and the download of each format. The demo meeting's all-data document in PDF and
// Word, checked by the user's own tools, is in tests/tools/seed_meeting.
#include "features/session_details/session_artifact_actions.h"
#include "features/session_details/session_artifact_binary_renderer.h"
#include "features/session_details/session_artifact_document.h"
#include "features/session_details/session_artifact_download_service.h"
#include "features/session_details/session_artifact_paragraphs.h"
#include "l10n/app_localizations.h"

#include "support/run_task.h"
#include "support/saved_document_checks.h"
#include "support/scoped_time_zone.h"

#include <QDir>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;
using namespace session_artifacts;
using Json = nlohmann::ordered_json;
using Block = SessionArtifactBlock;

namespace {

// Takes the labels from the English catalogue by an explicit locale, so expected strings such as
// "Duration: 1 minutes" don't depend on the language of the machine that runs the tests.
SessionArtifactLabels englishLabels() {
    return SessionArtifactLabels::fromLocalizations(lookupAppLocalizations(LocaleId{"en", {}}));
}

SessionArtifactDocument documentOf(std::vector<Block> blocks) { return SessionArtifactDocument{std::move(blocks)}; }
// The braces fill the block by position: kind, level, label, text, checklist items. A new or moved
// member in the block would shift the values here and in each test that builds one directly.
Block heading(int level, const QString &text) { return Block{Block::Kind::Heading, level, {}, text, {}}; }
Block markdown(const QString &text) { return Block{Block::Kind::Markdown, 0, {}, text, {}}; }
Block quote(const QString &label, const QString &text) { return Block{Block::Kind::Quote, 0, label, text, {}}; }

// The all-data document of the demo's "Weekly sync", through the real composer and catalogue.
SessionArtifactDocument weeklySync() {
    // The recap brings its own "## Overview" heading and one to-do is open, so the composed
    // document holds a Markdown block as well as fixed sections. The tests below look for "Budget
    // review." and for the title.
    const Json session = {{"id", 1},
                          {"title", "Weekly sync"},
                          {"date", "2026-03-05T10:00:00.000"},
                          {"duration", 1},
                          {"recap", "## Overview\nBudget review."},
                          {"user_todos", Json::array({{{"text", "Send the budget"}, {"completed", false}}})}};
    // The date is passed in already written out, which is why the tests can expect "Thursday,
    // March 5, 2026" without formatting the session's timestamp.
    return SessionArtifactComposer::allData(
        allDataArtifactInput(session, "Thursday, March 5, 2026", {}, {}, artifactTodos(session["user_todos"])),
        englishLabels());
}

// Runs one download through the real service and returns its result. The date is fixed, so a file
// name ends in "-2026-03-05" before its extension; the title and kind make up the rest of the
// name, and the tests rely on that to find the file.
ExportResult download(const FolderSave &save, const SessionArtifactDocument &document, ArtifactFileFormat format,
                      const QString &title = "Weekly sync", const QString &kind = kAllDataKind) {
    // The save step is replaced by the one from `save`, so the tests can read what was asked for
    // in `save.requests` and the written files in `save.dir`.
    const SessionArtifactDownloadService service{FileDeliveryService(save.function())};
    return runTask(service.download(QDateTime(QDate(2026, 3, 5), QTime(10, 0)), kind, "Save Session Content As", document,
                                    format, title));
}

TEST(SessionArtifactTextRendering, HeadingsQuotesAndChecklistsRenderAsTheirOwnLines) {
    struct Case {
        const char *name;
        Block block;
        QString plain, markdown;
    };
    // The two status words belong to the item, not to the renderer: plain text prints the matching
    // one in capitals between brackets, while Markdown ignores both and uses a ticked or empty
    // box.
    const SessionArtifactChecklistItem open{"Book a room", false, "Completed", "Pending", std::nullopt};
    const SessionArtifactChecklistItem done{"Send it", true, "Completed", "Pending", QString("Exported")};
    // In plain text a level 1 heading has no rule and level 2 is put in capitals. The rule is as
    // long as the text but kept within 3 to 40: "Highlights" gives 10 dashes, "Go" gives 3, sixty
    // letters give 40. Markdown keeps the number of marks within 1 to 6, so level 0 gets one and
    // level 7 gets six.
    const Case cases[] = {
        {"title", heading(1, "Weekly sync"), "Weekly sync\n", "# Weekly sync\n"},
        {"section_upper_case_over_its_length", heading(2, "Highlights"), "HIGHLIGHTS\n----------\n", "## Highlights\n"},
        {"short_rule_is_three", heading(3, "Go"), "Go\n---\n", "### Go\n"},
        {"long_rule_is_forty", heading(3, QString(60, u'x')), QString(60, u'x') + "\n" + QString(40, u'-') + "\n",
         "### " + QString(60, u'x') + "\n"},
        {"level_zero_is_not_a_title", heading(0, "Zero"), "Zero\n----\n", "# Zero\n"},
        {"level_seven_has_six_marks", heading(7, "Deep"), "Deep\n----\n", "###### Deep\n"},
        {"checklist_with_and_without_note", Block{Block::Kind::Checklist, 0, {}, {}, {done, open}},
         "[COMPLETED] Send it (Exported)\n[PENDING] Book a room\n", "- [x] Send it (Exported)\n- [ ] Book a room\n"},
        {"labelled_text_is_not_escaped", Block{Block::Kind::LabeledText, 0, "A", "*b* _c_", {}}, "A: *b* _c_\n",
         "**A**: *b* _c_\n"},
        {"empty_blocks_give_nothing", Block{Block::Kind::Text, 0, {}, "  ", {}}, "", ""},
        {"a_divider_vanishes_from_plain_text", Block{Block::Kind::Divider, 0, {}, {}, {}}, "", "---\n"},
    };
    // Each case renders a document of one block, so the blank lines put between neighbouring
    // blocks play no part in these expectations; the two checks after the loop cover them.
    for (const Case &c : cases) {
        EXPECT_EQ(SessionArtifactPlainTextRenderer::render(documentOf({c.block})), c.plain) << c.name;
        EXPECT_EQ(SessionArtifactMarkdownRenderer::render(documentOf({c.block})), c.markdown) << c.name;
    }
    // A quote's trailing line feed gives a last "> " line (kept where another block follows).
    EXPECT_EQ(SessionArtifactMarkdownRenderer::render(
                  documentOf({quote("Suggestion", "Mind it\n"), Block{Block::Kind::Text, 0, {}, "after", {}}})),
              "**Suggestion**:\n> Mind it\n> \n\nafter\n");
    // Dividers leave one blank line between their neighbours, never a rule.
    const QString plain = SessionArtifactPlainTextRenderer::render(weeklySync());
    // Compares whole lines because the rule under a section heading, such as the seven dashes
    // below SUMMARY, also contains "---" and would make a plain substring search fail.
    EXPECT_FALSE(plain.split(u'\n').contains("---")) << plain.toStdString();
    EXPECT_TRUE(plain.startsWith("Weekly sync\n\nDate: Thursday, March 5, 2026\n\nDuration: 1 minutes\n\nSUMMARY\n-------\n"))
        << plain.toStdString();
}

// A flat copy of a paragraph that is easy to compare. `viewOf` fills it by position, and since
// `level` and `listId` have the same type, swapping them would still compile and mix up the two
// values.
struct ParagraphView {
    QString text;
    std::optional<int> heading, level, listId;
    // A paragraph outside a list also reports number 1, so the expected rows below carry a 1
    // there; the missing list id is what tells such a paragraph from a first item.
    int number = 1;
    bool quote = false, continuation = false, ordered = false;
};

// Joins the runs of a paragraph into one string, which drops bold and italic; the run test further
// down checks those. A divider has no text to compare, so it is shown as "<hr>".
std::vector<ParagraphView> viewOf(const std::vector<ArtifactParagraph> &paragraphs) {
    std::vector<ParagraphView> out;
    for (const ArtifactParagraph &p : paragraphs) {
        QString text;
        for (const ArtifactInline &run : p.resolvedInlines()) text += run.text;
        out.push_back({p.isDivider ? QStringLiteral("<hr>") : text, p.headingLevel, p.listLevel, p.listId, p.listNumber,
                       p.quote, p.continuation, p.ordered});
    }
    return out;
}

// List ids count up from 1 in the order the lists open, and bullets are numbered like ordered
// items. The id separates two lists of the same kind, and the continuation flag marks a later
// paragraph of an item that must not get a marker of its own.
TEST(SessionArtifactParagraphs, ListsGetTheirOwnIdsNumbersAndContinuations) {
    struct Case {
        const char *name;
        QString markdown;
        // text, list id, number, level, continuation, quote
        std::vector<std::tuple<QString, std::optional<int>, int, std::optional<int>, bool, bool>> want;
    };
    // In the nested case "a" is item 1 of list 1, "inner" opens list 2 at level 1, and "b" goes
    // back to list 1 as item 2; the list after the paragraph is therefore 3, not 2. In the loose
    // case "second" repeats id 1 and number 1 with the continuation flag set, and "next" still
    // counts as 2.
    const Case cases[] = {
        {"two_lists", "- a\n- b\n\ntext\n\n1. c\n",
         {{"a", 1, 1, 0, false, false}, {"b", 1, 2, 0, false, false}, {"text", {}, 1, {}, false, false},
          {"c", 2, 1, 0, false, false}}},
        {"nested_list_takes_the_next_id", "- a\n  - inner\n- b\n\npara\n\n- c\n",
         {{"a", 1, 1, 0, false, false}, {"inner", 2, 1, 1, false, false}, {"b", 1, 2, 0, false, false},
          {"para", {}, 1, {}, false, false}, {"c", 3, 1, 0, false, false}}},
        {"start_three", "3. x\n4. y\n", {{"x", 1, 3, 0, false, false}, {"y", 1, 4, 0, false, false}}},
        {"loose_item_continues", "1. first\n\n   second\n2. next\n",
         {{"first", 1, 1, 0, false, false}, {"second", 1, 1, 0, true, false}, {"next", 1, 2, 0, false, false}}},
        {"empty_item_keeps_its_marker", "-\n- b\n", {{"", 1, 1, 0, false, false}, {"b", 1, 2, 0, false, false}}},
        {"quoted_list", "> - q\n>\n> plain\n", {{"q", 1, 1, 0, false, true}, {"plain", {}, 1, {}, false, true}}},
        {"table_rows_drop_empty_cells", "| A | B |\n|---|---|\n| x |   |\n",
         {{"A  |  B", {}, 1, {}, false, false}, {"x", {}, 1, {}, false, false}}},
        {"images_give_alt_else_address", "![chart](c.png) and ![](d.png)",
         {{"chart and d.png", {}, 1, {}, false, false}}},
        {"html_stays_text", "<b>bold</b>", {{"<b>bold</b>", {}, 1, {}, false, false}}},
        {"code_keeps_its_lines", "```\nline 1\n  line 2\n```", {{"line 1\n  line 2", {}, 1, {}, false, false}}},
    };
    for (const Case &c : cases) {
        // A new document for each case makes the list ids start at 1 again, so cases can be added
        // or moved without changing the others.
        const std::vector<ParagraphView> got = viewOf(artifactParagraphs(documentOf({markdown(c.markdown)})));
        // Has to stop the test on a mismatch, since the loop below reads `c.want` with indexes
        // taken from `got`.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto &[text, id, number, level, continuation, quoted] = c.want[i];
            EXPECT_EQ(got[i].text, text) << c.name << " #" << i;
            EXPECT_EQ(got[i].listId, id) << c.name << " #" << i;
            EXPECT_EQ(got[i].number, number) << c.name << " #" << i;
            EXPECT_EQ(got[i].level, level) << c.name << " #" << i;
            EXPECT_EQ(got[i].continuation, continuation) << c.name << " #" << i;
            EXPECT_EQ(got[i].quote, quoted) << c.name << " #" << i;
        }
    }
}

TEST(SessionArtifactParagraphs, RunsMergeByStyleAndBlocksBecomeLines) {
    // Looks at the first paragraph only; `at(0)` throws when the Markdown gives none, which fails
    // the test instead of reading past the end.
    const auto runsOf = [](const QString &md) {
        return artifactParagraphs(documentOf({markdown(md)})).at(0).resolvedInlines();
    };
    // The spaces stay with the plain runs on either side of the bold word, so joining the runs
    // gives back the sentence with its spacing.
    EXPECT_EQ(runsOf("one **bold** word"), (std::vector<ArtifactInline>{{"one ", false, false}, {"bold", true, false},
                                                                        {" word", false, false}}));
    // The plain space between two bold words keeps them apart: runs merge only with a direct
    // neighbour of the same style.
    EXPECT_EQ(runsOf("**a** **b**"),
              (std::vector<ArtifactInline>{{"a", true, false}, {" ", false, false}, {"b", true, false}}));
    // Links, code and strikethrough have no style of their own here. The link's text therefore
    // merges with the space after it, and everything after the italic word becomes the single run
    // " code gone".
    EXPECT_EQ(runsOf("[link](https://x.example) *it* `code` ~~gone~~"),
              (std::vector<ArtifactInline>{{"link ", false, false}, {"it", false, true}, {" code gone", false, false}}));
    // A blank run at the start is dropped whole, while the first run with text keeps its leading
    // spaces; at the end the trailing space is cut. So "  b " comes out as "  b", still bold.
    EXPECT_EQ(trimArtifactInlines({{"   ", false, false}, {"  b ", true, false}}),
              (std::vector<ArtifactInline>{{"  b", true, false}}));
    // Nothing but spaces must leave no runs at all, not one empty run.
    EXPECT_TRUE(trimArtifactInlines({{"  ", false, false}}).empty());

    // A labelled value over two lines, a quote with its label heading, and a checklist line.
    const std::vector<ParagraphView> got = viewOf(artifactParagraphs(documentOf({
        Block{Block::Kind::LabeledText, 0, "Answer", "first\n\n second ", {}},
        quote("Original Context", "said\n\nthis"),
        Block{Block::Kind::Checklist, 0, {}, {}, {{"Send", true, "Completed", "Pending", QString("Exported")}}},
        Block{Block::Kind::Divider, 0, {}, {}, {}},
    })));
    // Seven is two lines for the labelled value (its blank line is dropped), a heading and two
    // lines for the quote, one checklist line and one divider. The indexes below depend on that
    // count.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].text, "Answer: first");
    EXPECT_EQ(got[1].text, "second");
    EXPECT_EQ(got[2].text, "Original Context:");
    // A quote's label becomes a level 3 heading that stands outside the quote, so it gets neither
    // the indent nor the italics of the quoted lines after it.
    EXPECT_EQ(got[2].heading, 3);
    EXPECT_FALSE(got[2].quote);
    EXPECT_TRUE(got[3].quote && got[4].quote);
    EXPECT_EQ(got[4].text, "this");
    // The same wording as the plain text rendering of a checklist item, with the status in
    // capitals and the note in parentheses.
    EXPECT_EQ(got[5].text, "[COMPLETED] Send (Exported)");
    EXPECT_EQ(got[6].text, "<hr>");
}

// Gives an empty string when no part has that name. A check that something is absent would then
// pass for the wrong reason, so pair it with a check that something is present.
QString partOf(const SessionArtifactDocument &document, const QString &name) {
    for (const SessionArtifactDocxRenderer::DocxPart &part : SessionArtifactDocxRenderer::docxParts(document))
        if (part.name == name) return part.xml;
    return {};
}

TEST(SessionArtifactDocx, TheBodyMatchesItsGolden) {
    // Picked to reach one of each kind of paragraph: text that needs escaping, a line break inside
    // a paragraph, a bold run, a quote, a list starting at 3, a second paragraph in its item, and
    // a heading deeper than the styles go.
    const SessionArtifactDocument doc = documentOf({
        heading(1, "Weekly sync"),
        Block{Block::Kind::Divider, 0, {}, {}, {}},
        markdown("Tom & <Jerry>\nnext line with a **bold** word\n\n> quoted\n\n3. three\n\n   more\n"),
        heading(5, "Deep"),
    });
    // Lengths in this part are twentieths of a point and font sizes are half points: 12240 by
    // 15840 is Letter paper, 1080 a margin of three quarters of an inch, and `w:sz` 22 is 11
    // point. The level 5 heading is written as Heading3 with outline level 2, because outline
    // levels count from 0.
    const QString body = partOf(doc, "word/document.xml");
    const QString golden = QStringLiteral(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:keepNext/><w:spacing w:after="160" w:line="276" w:lineRule="auto"/><w:outlineLvl w:val="0"/></w:pPr>)"
        R"(<w:r><w:rPr><w:b/><w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr><w:t xml:space="preserve">Weekly sync</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="4" w:space="1" w:color="B8C0CC"/></w:pBdr><w:spacing w:before="120" w:after="120"/></w:pPr></w:p>)"
        R"(<w:p><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr>)"
        R"(<w:r><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">Tom &amp; &lt;Jerry&gt;</w:t><w:br/><w:t xml:space="preserve">next line with a </w:t></w:r>)"
        R"(<w:r><w:rPr><w:b/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">bold</w:t></w:r>)"
        R"(<w:r><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve"> word</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/><w:ind w:left="360"/></w:pPr>)"
        R"(<w:r><w:rPr><w:i/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">quoted</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr>)"
        R"(<w:r><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">three</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/><w:ind w:left="720"/></w:pPr>)"
        R"(<w:r><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">more</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:pStyle w:val="Heading3"/><w:keepNext/><w:spacing w:after="160" w:line="276" w:lineRule="auto"/><w:outlineLvl w:val="2"/></w:pPr>)"
        R"(<w:r><w:rPr><w:b/><w:sz w:val="26"/><w:szCs w:val="26"/></w:rPr><w:t xml:space="preserve">Deep</w:t></w:r></w:p>)"
        R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1080" w:right="1080" w:bottom="1080" w:left="1080" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)"
        R"(</w:body></w:document>)");
    // An exact comparison, so attribute order and the lack of whitespace between tags count too.
    // When changing the paragraph properties, keep the child order that the WordprocessingML
    // schema sets: style, keep-with-next, numbering, borders, spacing, indent, outline level.
    EXPECT_EQ(body, golden);

    // Numbering: each list its own instance, a start other than 1 as an override at its level.
    const QString numbering = partOf(documentOf({markdown("- a\n\n  3. b\n")}), "word/numbering.xml");
    // The bullet list starts at 1 and needs no override. The blank line before "3. b" in the
    // source matters: under CommonMark rules only an ordered list starting at 1 may interrupt a
    // paragraph, so without it the line would join "a" as text.
    EXPECT_TRUE(numbering.contains(R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)")) << numbering.toStdString();
    EXPECT_TRUE(numbering.contains(R"(<w:num w:numId="2"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="1"><w:startOverride w:val="3"/></w:lvlOverride></w:num>)"))
        << numbering.toStdString();
    // The level text names just its own counter, so a third-level item reads "2." and not
    // "1.1.2.".
    EXPECT_TRUE(numbering.contains(R"(<w:lvlText w:val="%3."/>)"));
    // The indent of the ninth and last level: 720 + 8 x 360 = 3600.
    EXPECT_TRUE(numbering.contains(R"(<w:ind w:left="3600" w:hanging="360"/>)"));
}

// The package as unzip reads it: sound (sizes and CRC-32s), the six parts in order, and each part's
// bytes exactly as written, for a one-line recap, a document with text beyond ASCII and one whose
// body deflates in several blocks.
TEST(SessionArtifactDocx, TheArchiveHoldsEachPartAsWritten) {
    // The underscore is there because `long` is a keyword.
    QString long_;
    // The second number jumps around, for example 14 x 7919 % 104729 = 6137, so the lines don't
    // simply repeat and the text stays large once compressed. The product stays far below the
    // limit of an int.
    for (int i = 0; i < 4000; ++i) long_ += QStringLiteral("- item %1 of a long list, with some words %2\n").arg(i).arg(i * 7919 % 104729);
    const struct {
        const char *name;
        SessionArtifactDocument document;
    } cases[] = {
        {"recap", SessionArtifactComposer::recap("Budget review.")},
        {"beyond ASCII", documentOf({heading(1, QString::fromUtf8("Çalışma 😀")), markdown(QString::fromUtf8("Straße & <Œuvre>"))})},
        {"long", documentOf({heading(1, "Long"), markdown(long_)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the unpacked files of one document away from the next,
        // so unzip never finds a file already in its place and has nothing to ask about.
        const QTemporaryDir dir;
        const QString path = dir.filePath("document.docx");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SessionArtifactDocxRenderer::render(c.document));
        // Closed before unzip runs, since bytes still in the file's buffer would make the archive
        // look cut short.
        file.close();
        checkingTool("unzip", {"-tq", path});
        // The parts are built a second time here, apart from the ones inside `render`, so this
        // comparison also needs the same document to give the same parts each time.
        const std::vector<SessionArtifactDocxRenderer::DocxPart> parts = SessionArtifactDocxRenderer::docxParts(c.document);
        QStringList names;
        for (const auto &part : parts) names << part.name;
        // With -Z1 unzip prints one name per line in the archive's own order, so comparing the
        // lists checks the order as well as the names.
        EXPECT_EQ(checkingTool("unzip", {"-Z1", path}).split(u'\n', Qt::SkipEmptyParts), names);
        // This only names the folder; unzip creates it through -d.
        const QDir unpacked(dir.filePath("parts"));
        checkingTool("unzip", {"-q", "-d", unpacked.path(), path});
        for (const auto &part : parts) {
            QFile unpackedPart(unpacked.filePath(part.name));
            ASSERT_TRUE(unpackedPart.open(QIODevice::ReadOnly)) << part.name.toStdString();
            EXPECT_EQ(unpackedPart.readAll(), part.xml.toUtf8()) << part.name.toStdString();
        }
    }
}

TEST(SessionArtifactDocx, DeepListsForbiddenCharactersAndLineBreaks) {
    QString deep;
    // Ten nested bullets, each indented two spaces more than its parent, because the text of a "-
    // " item starts two columns in. The last one is level 9, at 18 spaces.
    for (int level = 0; level < 10; ++level) deep += QString(level * 2, u' ') + "- l" + QString::number(level) + "\n";
    // After a blank line, 20 spaces reach the text column of the tenth item (18 + 2), which makes
    // "tail" a second paragraph of that item rather than code or a new paragraph.
    deep += QString(18, u' ') + "\n" + QString(20, u' ') + "tail\n";
    const QString body = partOf(documentOf({markdown(deep)}), "word/document.xml");
    // Each nested list has its own id, so the innermost is number 10, but Word knows only levels 0
    // to 8 and level 9 is therefore written as 8.
    EXPECT_TRUE(body.contains(R"(<w:ilvl w:val="8"/><w:numId w:val="10"/>)")) << body.toStdString();
    EXPECT_FALSE(body.contains(R"(<w:ilvl w:val="9"/>)"));

    // XML 1.0 doesn't allow U+0000, U+0001 or U+FFFF even as references, so they are dropped,
    // while the tab is allowed and stays. Quotes need escaping only inside attribute values. The
    // string is put together from single characters because a literal would end at the zero.
    EXPECT_EQ(SessionArtifactDocxRenderer::xmlText(QString("a") + QChar(0) + QChar(0xFFFF) + "&<>\"'" + QChar(0x1) + "\t"),
              "a&amp;&lt;&gt;\"'\t");
    // The emoji is two UTF-16 units, each a surrogate that XML forbids on its own, so the filter
    // has to look at the pair as one character.
    EXPECT_EQ(SessionArtifactDocxRenderer::xmlText(QString::fromUtf8("😀")), QString::fromUtf8("😀"));
    const QString code = partOf(documentOf({markdown("```\na\nb\n```")}), "word/document.xml");
    // A line feed inside a `w:t` would show as a space in Word, hence the explicit break between
    // two texts of the same run.
    EXPECT_TRUE(code.contains(R"(<w:t xml:space="preserve">a</w:t><w:br/><w:t xml:space="preserve">b</w:t>)")) << code.toStdString();

    // A quoted continuation adds the quote's indent to the item's: 360 + level x 360 + 720.
    const QString quoted = partOf(documentOf({markdown("> 1. a\n>\n>    b\n")}), "word/document.xml");
    // The item is at level 0, so the sum is 360 + 0 + 720 = 1080. The italic run right after the
    // indent shows that the paragraph still counts as quoted.
    EXPECT_TRUE(quoted.contains(R"(<w:ind w:left="1080"/></w:pPr><w:r><w:rPr><w:i/>)")) << quoted.toStdString();

    // An empty Markdown block is still a valid package with only the section properties.
    const QString empty = partOf(documentOf({markdown("")}), "word/document.xml");
    EXPECT_TRUE(empty.contains("<w:body><w:sectPr>"));
}

TEST(SessionArtifactDownload, ALongDocumentFlowsOverPagesWithEachListNumberOnce) {
    ScopedTimeZone zone("UTC");
    SessionArtifactInput input;
    input.title = "Long session";
    input.dateText = "Thursday, March 5, 2026";
    input.duration = "180";
    QString notes;
    // Each line is a little under 120 characters, so 30,000 characters make about 250 items. That
    // takes the markers to three digits, the widest case for the space in front of the text.
    for (int i = 1; notes.size() < 30'000; ++i)
        notes += QString::number(i) + ". Item number " + QString::number(i) + " of the agreed plan, with enough words to wrap "
                 "across the width of the page at least once or twice.\n";
    input.meetingMinutes = notes;
    for (int i = 0; i < 120; ++i) input.todos.push_back({"To-do " + QString::number(i), i % 3 == 0, false});
    const FolderSave save;
    const ExportResult result = download(save, SessionArtifactComposer::allData(input, englishLabels()), ArtifactFileFormat::Pdf,
                                         "Long session");
    // Stops here on failure because the checks below read the saved file; the error's message, if
    // there is one, goes into the test output.
    ASSERT_TRUE(result.success) << (result.error ? result.error->message.toStdString() : "");
    const QString path = save.dir->filePath("Long session-all-data-2026-03-05.pdf");
    const QRegularExpression pages("Pages:\\s+(\\d+)");
    // Without a match `captured` is empty and `toInt` gives 0, so an unreadable report fails the
    // page check below instead of passing unseen.
    const int pageCount = pages.match(checkingTool("pdfinfo", {path})).captured(1).toInt();
    EXPECT_GE(pageCount, 3);

    const QString text = checkingTool("pdftotext", {path, "-"});
    // Each item ends with one line feed, so counting them gives the number of the last item.
    const int items = int(notes.count(u'\n'));
    for (int i = 1; i <= items; ++i) {
        // At a line's or a page's start; wide numbers may touch their text.
        const QRegularExpression marker(QStringLiteral("(^|[\\n\\f])%1\\.(?!\\d)").arg(i));
        // Anchoring to a line's start keeps "Item number 12" in the text from counting, and keeps
        // 2 from matching in "12.". A count of 0 means a marker was lost; 2 would mean it was
        // drawn again where an item runs on to the next page.
        EXPECT_EQ(text.count(marker), 1) << "list number " << i;
    }
    // The first and last to-do show that the section after the long list is there to its end.
    expectInOrder(text, {"To-do 0", "To-do 119"});
}

// A downloaded recap opens with the session's title and date, and its PDF is titled in its
// metadata; the all-data document keeps its own head, once.
TEST(SessionArtifactDownload, TheFileLeadsWithTheSessionsTitleAndDateAndThePdfCarriesTheTitle) {
    ScopedTimeZone zone("UTC");
    struct Case {
        const char *name;
        SessionArtifactDocument document;
        QString kind;
    };
    // A recap has no title or date of its own, so the download has to add them; the all-data
    // document already opens with both. The same checks hold for the two, which is what catches a
    // doubled head.
    const Case cases[] = {
        {"recap", SessionArtifactComposer::recap("Budget review."), kRecapKind},
        {"all data", weeklySync(), kAllDataKind},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FolderSave save;
        ASSERT_TRUE(download(save, c.document, ArtifactFileFormat::Markdown, "Weekly sync", c.kind).success);
        ASSERT_TRUE(download(save, c.document, ArtifactFileFormat::Pdf, "Weekly sync", c.kind).success);
        QFile markdownFile(save.dir->filePath(QStringLiteral("Weekly sync-%1-2026-03-05.md").arg(c.kind)));
        ASSERT_TRUE(markdownFile.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(markdownFile.readAll());
        EXPECT_TRUE(markdown.startsWith("# Weekly sync\n")) << markdown.left(80).toStdString();
        // The search text is also found inside "## Weekly sync", so a repeat of the title as a
        // deeper heading would be counted too.
        EXPECT_EQ(markdown.count("# Weekly sync\n"), 1);
        EXPECT_TRUE(markdown.contains("Thursday, March 5, 2026")) << markdown.left(120).toStdString();
        const QString pdf = save.dir->filePath(QStringLiteral("Weekly sync-%1-2026-03-05.pdf").arg(c.kind));
        // The line feed at the end of the pattern makes sure that nothing follows the title in the
        // metadata.
        EXPECT_TRUE(checkingTool("pdfinfo", {pdf}).contains(QRegularExpression("Title:\\s+Weekly sync\\n")));
        const QString text = checkingTool("pdftotext", {pdf, "-"});
        expectInOrder(text, {"Weekly sync", "Thursday, March 5, 2026", "Budget review."});
    }
}

TEST(SessionArtifactDownload, CharactersOutsideInterRefuseThePdfButNotTheWordFile) {
    const FolderSave save;
    const SessionArtifactDocument emoji = SessionArtifactComposer::recap(QString::fromUtf8("Great work 😀"));
    const ExportResult refused = download(save, emoji, ArtifactFileFormat::Pdf, "Weekly sync", kRecapKind);
    ASSERT_FALSE(refused.success);
    EXPECT_EQ(refused.error->type, ExportErrorType::UnsupportedCharacters);
    EXPECT_EQ(refused.error->message, "This PDF contains characters unavailable in Inter. Download it as DOCX instead.");
    // This must come before the Word download below, which goes through the same `save` and adds a
    // request.
    EXPECT_TRUE(save.requests->empty());  // no dialog
    EXPECT_TRUE(download(save, emoji, ArtifactFileFormat::Docx, "Weekly sync", kRecapKind).success);

    QFile regularFile(":/assets/fonts/Inter/Inter-Regular.ttf");
    QFile semiBoldFile(":/assets/fonts/Inter/Inter-SemiBold.ttf");
    ASSERT_TRUE(regularFile.open(QIODevice::ReadOnly) && semiBoldFile.open(QIODevice::ReadOnly));
    const QByteArray regular = regularFile.readAll(), semiBold = semiBoldFile.readAll();
    // Returns the exception's text, or nothing when both faces cover the Markdown. Another type of
    // exception isn't caught and fails the test.
    const auto missing = [&](const QString &md) -> std::optional<QString> {
        try {
            SessionArtifactPdfRenderer::ensureGlyphCoverage(artifactParagraphs(documentOf({markdown(md)})), regular, semiBold);
        } catch (const UnsupportedPdfCharactersException &e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    };
    // The emoji appears twice but is listed once.
    EXPECT_EQ(missing(QString::fromUtf8("😀 and 😀")), "Inter does not contain PDF glyphs for: U+1F600");
    // At most the first eight, in order of appearance.
    QString many;
    // Ten characters, U+4E00 to U+4E09, since the end is left out. The message must stop at the
    // eighth, U+4E07.
    for (char32_t cp = 0x4E00; cp < 0x4E0A; ++cp) many += QString::fromUcs4(&cp, 1);
    EXPECT_EQ(missing(many), "Inter does not contain PDF glyphs for: U+4E00, U+4E01, U+4E02, U+4E03, U+4E04, U+4E05, "
                             "U+4E06, U+4E07");
    // Invisible marks vanish instead of being refused; accented Latin, Greek and Cyrillic are in.
    EXPECT_EQ(missing(QString::fromUtf8("so\u00ADft\u200Bzero\u202Amark\uFEFF \u00E9 \u03A9 \u0416 \u1EA0")), std::nullopt);
    // The Unicode line and paragraph separators become ordinary line feeds, and the soft hyphen
    // disappears without leaving a space.
    EXPECT_EQ(pdfText(QString::fromUtf8("a\u2028b\u2029c\u00ADd")), "a\nb\ncd");
}

struct InterFaces {
    QByteArray regular, semiBold;
};

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so can't be used in a
// function that returns one. After a failed open the caller goes on with empty bytes.
InterFaces interFaces() {
    QFile regularFile(":/assets/fonts/Inter/Inter-Regular.ttf");
    QFile semiBoldFile(":/assets/fonts/Inter/Inter-SemiBold.ttf");
    EXPECT_TRUE(regularFile.open(QIODevice::ReadOnly) && semiBoldFile.open(QIODevice::ReadOnly));
    return {regularFile.readAll(), semiBoldFile.readAll()};
}

// What pdftotext reads from a PDF, and its page count as pdfinfo gives it.
struct PdfReading {
    QString text;
    int pages = 0;
};

// Writes the PDF to a folder that lives until the function returns, which is long enough because
// both tools have given their output by then. As with the font files, a failed open is only
// recorded.
PdfReading readPdf(const QByteArray &pdf) {
    QTemporaryDir dir;
    const QString path = dir.filePath("document.pdf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    const QRegularExpression pages("Pages:\\s+(\\d+)");
    // The count is 0 when pdfinfo reports no pages line; callers that compare counts need to rule
    // that out first.
    return {checkingTool("pdftotext", {path, "-"}), pages.match(checkingTool("pdfinfo", {path})).captured(1).toInt()};
}

// Takes a copy because `remove` changes the string in place. The form feeds that pdftotext puts
// between pages count as whitespace and go too.
QString withoutWhitespace(QString text) { return text.remove(QRegularExpression("\\s")); }

// Makes failures readable when the characters themselves can't be told apart. It goes through
// UTF-32 so that a surrogate pair prints as one code point; short values aren't padded, so "!" is
// U+21.
QString codePoints(const QString &text) {
    QStringList names;
    for (const char32_t cp : text.toUcs4()) names << "U+" + QString::number(uint(cp), 16).toUpper();
    return names.join(' ');
}

TEST(SessionArtifactPdf, EveryCharacterItAcceptsReadsBackAsWritten) {
    const InterFaces faces = interFaces();
    // These are used only to ask whether a face has a character, so the size of 11 has no effect
    // on the result.
    const QRawFont regular(faces.regular, 11), semiBold(faces.semiBold, 11);
    const std::pair<char16_t, char16_t> ranges[] = {
        {0x0021, 0x007E}, {0x00A1, 0x00FF}, {0x0100, 0x017F}, {0x0180, 0x024F}, {0x0250, 0x02AF}, {0x02B0, 0x02FF},
        {0x1E00, 0x1EFF}, {0x2000, 0x206F}, {0x2070, 0x209F}, {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x2150, 0x218F},
        {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF}, {0x25A0, 0x25FF}, {0x2600, 0x26FF},
    };
    // Spacing reads back from the glyphs' places, and invisible or combining marks as no text of
    // their own: the rest must come back character for character.
    const auto readsAsItself = [](QChar c) {
        return !c.isSpace() && c.category() != QChar::Other_Format && c.category() != QChar::Mark_NonSpacing &&
               c.category() != QChar::Mark_Enclosing && !pdfText(QString(c)).isEmpty();
    };
    // Each face gets its own pass: a level 2 heading is drawn in SemiBold and a text block in
    // Regular, and their coverage can differ.
    for (const bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "SemiBold" : "Regular");
        std::vector<Block> blocks;
        QString written;
        for (const auto &[first, last] : ranges) {
            QString line;
            // Both ends are included. A range ending at 0xFFFF would never finish, since the
            // 16-bit counter would wrap to 0 before passing it.
            for (char16_t u = first; u <= last; ++u) {
                const QChar c(u);
                // Characters the face lacks are left out, because `ensureGlyphCoverage` would
                // throw on the first pass that met one.
                if (!readsAsItself(c) || !(bold ? semiBold : regular).supportsCharacter(c)) continue;
                line += c;
                // The space gives the layout places to break the line and keeps neighbours from
                // joining into a ligature; it is removed again before the comparison.
                line += u' ';
            }
            if (line.isEmpty()) continue;
            written += line;
            blocks.push_back(bold ? heading(2, line) : Block{Block::Kind::Text, 0, {}, line, {}});
        }
        // Each character is followed by a space, so this asks for more than 500 characters.
        // Without it, a font that failed to load would leave nothing to compare and the test would
        // pass.
        ASSERT_GT(written.size(), 1000);  // the ranges are there, not refused
        const std::vector<ArtifactParagraph> paragraphs = artifactParagraphs(documentOf(blocks));
        SessionArtifactPdfRenderer::ensureGlyphCoverage(paragraphs, faces.regular, faces.semiBold);
        const QString read = withoutWhitespace(readPdf(SessionArtifactPdfRenderer::layoutPages(paragraphs, faces.regular, faces.semiBold)).text);
        const QString want = withoutWhitespace(written);
        // The index of the first difference, so a failure names the four characters from that
        // point instead of printing the whole text twice.
        qsizetype at = 0;
        while (at < want.size() && at < read.size() && want[at] == read[at]) ++at;
        EXPECT_EQ(at, want.size()) << "written " << codePoints(want.mid(at, 4)).toStdString() << ", read back "
                                   << codePoints(read.mid(at, 4)).toStdString();
        // Catches extra text after the last expected character, which the walk above can't see
        // because it ends with `want`.
        EXPECT_EQ(read.size(), want.size());
    }
}

// A list `items` long whose item i is nested i levels deep, modulo `depths`.
QString nestedList(int items, int depths) {
    QString md;
    // Two spaces per level match the width of "- ", so each item lands in the text column of the
    // one before. With `depths` 3 the indents run 0, 2, 4, 0 and so on.
    for (int i = 0; i < items; ++i) md += QString(2 * (i % depths), u' ') + "- Item " + QString::number(i) + " of the plan\n";
    return md;
}

TEST(SessionArtifactPdf, DeeplyNestedItemsStayOnThePage) {
    const InterFaces faces = interFaces();
    const auto render = [&](int depths) {
        return readPdf(SessionArtifactPdfRenderer::layoutPages(artifactParagraphs(documentOf({markdown(nestedList(300, depths))})),
                                                               faces.regular, faces.semiBold));
    };
    // Both renderings hold the same 300 items with the same words, so a difference in page count
    // comes from the nesting alone.
    const PdfReading shallow = render(3);
    const PdfReading deep = render(300);
    // Past the Markdown tree's depth the deeper items join the deepest one's text, so only the
    // words are compared, not where the lines break.
    const QString deepText = withoutWhitespace(deep.text);
    // The words after the number are needed as well: "Item1" by itself would also be found in
    // "Item10".
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(deepText.contains(QStringLiteral("Item%1oftheplan").arg(i))) << "item " << i;
    // If pdfinfo gave no count both values would be 0 and the next check would pass without having
    // measured anything.
    EXPECT_GT(shallow.pages, 0);
    // An indent that kept growing would leave deep items a narrow column or none, and the extra
    // lines would show as extra pages.
    EXPECT_LE(deep.pages, shallow.pages + 1);
}

TEST(SessionArtifactDocx, DeeplyNestedContinuationsStayOnThePage) {
    // A continuation 100 levels deep lines up with the deepest level Word shows, not 25 inches in.
    const QString md = nestedList(100, 100) + "\n" + QString(2 * 99 + 2, u' ') + "tail\n";
    // The tail is indented 2 x 99 + 2 = 200 spaces, the text column of item 99. Without a limit
    // its indent would be 720 + 99 x 360 = 36360 twentieths of a point, just over 25 inches.
    const QString body = partOf(documentOf({markdown(md)}), "word/document.xml");
    const QRegularExpression indent(R"re(<w:ind w:left="(\d+)"/>)re");
    int widest = 0;
    for (const auto &match : indent.globalMatch(body)) widest = std::max(widest, match.captured(1).toInt());
    // Also fails when the pattern matches nothing, for instance after a change to the attributes
    // of `w:ind`; otherwise 0 would pass the upper limit below.
    EXPECT_GT(widest, 0) << "no continuation";
    EXPECT_LE(widest, 720 + 8 * 360);
}

TEST(SessionArtifactDownload, BlankDocumentsAreRefusedInEveryFormatAndTitlesMadeSafe) {
    const FolderSave save;
    for (const ArtifactFileFormat format :
         {ArtifactFileFormat::Text, ArtifactFileFormat::Markdown, ArtifactFileFormat::Docx, ArtifactFileFormat::Pdf}) {
        // A recap of spaces and line feeds counts as blank even though a title is given: the head
        // that a download adds must not make an empty document look as if it had content.
        const ExportResult blank = download(save, SessionArtifactComposer::recap("  \n "), format, "x", kRecapKind);
        ASSERT_FALSE(blank.success);
        EXPECT_EQ(blank.error->type, ExportErrorType::NoData);
        EXPECT_EQ(blank.error->message, "There is no content to download.");
    }
    // Refusal comes before the save step in all four formats, so nobody is asked for a place to
    // save a file that won't be written.
    EXPECT_TRUE(save.requests->empty());
    ASSERT_TRUE(download(save, SessionArtifactComposer::detailedNotes("Ship it."), ArtifactFileFormat::Text, "a/b: c",
                         kDetailedNotesKind)
                    .success);
    // The slash and the colon each become an underscore while the space stays, so "a/b: c" turns
    // into "a_b_ c". Reading request 0 works because the refused downloads above left none.
    EXPECT_EQ(save.requests->at(0).fileName, "a_b_ c-detailed-notes-2026-03-05.txt");
    // The title is made safe for the file's name only; the file's head keeps it as written.
    const QString saved = QString::fromUtf8(save.requests->at(0).bytes);
    EXPECT_TRUE(saved.startsWith("a/b: c\n")) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith("\nShip it.\n")) << saved.toStdString();
}

TEST(SessionArtifactFormatSheet, SavingOffersAllFourFormatsAndCopyingOnlyText) {
    QStringList saving, copying;
    // The flag chooses between the rows for saving (true) and those for copying (false).
    for (const QVariant &row : artifactFormatRowMaps(true)) saving << row.toMap().value("format").toString();
    for (const QVariant &row : artifactFormatRowMaps(false)) copying << row.toMap().value("format").toString();
    EXPECT_EQ(saving, QStringList({"text", "markdown", "docx", "pdf"}));
    EXPECT_EQ(copying, QStringList({"text", "markdown"}));
    // The positions 3 and 2 rely on the order checked just above: text, markdown, docx, pdf.
    EXPECT_EQ(artifactFormatRows(true)[3].title, "Download as PDF");
    EXPECT_EQ(artifactFormatRows(true)[2].title, "Download as Word (.docx)");
    // Turns each name back into its enum value and uses that as a row index, so the enum's order
    // and the order of the saving rows have to stay the same.
    for (const QString &name : saving) EXPECT_EQ(artifactFormatRowMaps(true)[int(artifactFormatNamed(name))].toMap()["format"], name);
}

}  // namespace
