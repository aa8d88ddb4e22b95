// The clean-up job's pure parts: request sizing, flat segmenting and joining, label detection,
// the prompt's pieces and the confirmed names of a stored speaker map.
#include "core/transcript/transcript_cleanup_prompts.h"
#include "core/prompts/prompt_library_defaults.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(TranscriptCleanupSizing, CharsPerTokenAndBudget) {
    struct Case {
        QString text;
        int outputTokens;
        double charsPerToken;
        int budget;
    };
    const QString cjk = QString(70, QChar(0x4F60)) + QString(30, u'a');
    const QString mixed = QString(30, QChar(0x4F60)) + QString(70, u'a');  // exactly 30 %: not "more than"
    const std::vector<Case> cases{
        {QString(), 50'000, 4.0, 100'000},    // capped
        {QStringLiteral("hello"), 50'000, 4.0, 100'000},
        {cjk, 50'000, 2.0, 76'923},           // floor(50000 × 2 ÷ 1.3)
        {mixed, 50'000, 4.0, 100'000},
        {QStringLiteral("hello"), 8'192, 4.0, 25'206},
        {QStringLiteral("hello"), 0, 4.0, 1},  // never below one character
    };
    for (const auto &c : cases) {
        const double cpt = transcriptCleanupCharsPerToken(c.text);
        EXPECT_EQ(cpt, c.charsPerToken) << c.text.size();
        EXPECT_EQ(transcriptCleanupPartBudget(c.outputTokens, cpt), c.budget) << c.outputTokens;
    }
}

TEST(TranscriptCleanupFlat, SeparatorMakesTwoLineFeeds) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("text"), QStringLiteral("\n\n")},
        {QStringLiteral("text\n"), QStringLiteral("\n")},
        {QStringLiteral("text\n \t\r\n"), QString()},
        {QStringLiteral("text\n\n\n"), QString()},
        {QStringLiteral("text\n  "), QStringLiteral("\n")},
    };
    for (const auto &[soFar, separator] : cases) EXPECT_EQ(separatorBeforeNextCleanupSegment(soFar), separator) << soFar.toStdString();
}

TEST(TranscriptCleanupFlat, LabelDetection) {
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("Speaker 1: hi"), true},
        {QStringLiteral("intro\n  speaker2\uFF1Ahi"), true},
        {QStringLiteral("he said Speaker 1: hi"), false},
        {QStringLiteral("Ana Lima:\nhello\n\nBo:\nhi\n\nAna Lima:\nagain"), true},  // same name twice
        {QStringLiteral("Ana Lima:\nhello\n\nBo:\nhi"), false},
        {QStringLiteral("Ana:\n\nAna:\n"), false},  // a label must be followed by a non-empty line
        {QStringLiteral("plain text only"), false},
    };
    for (const auto &[text, labelled] : cases) EXPECT_EQ(hasTranscriptSpeakerLabels(text), labelled) << text.toStdString();
}

QString joined(const QStringList &parts) { return parts.join(QString()); }

TEST(TranscriptCleanupFlat, SegmentCutsPreferBlocksThenSentencesThenSpaces) {
    // Budget 4 tokens × 4 ÷ 1.3 = 12 characters per step.
    struct Case {
        QString text;
        bool labelled;
        QStringList expected;
    };
    const std::vector<Case> cases{
        // a speaker block after a blank line wins over the later sentence end
        {QStringLiteral("A:\nab.\n\nB:\ncd. ef gh ij"), true,
         {QStringLiteral("A:\nab.\n\n"), QStringLiteral("B:\ncd."), QStringLiteral(" ef gh ij")}},
        // unlabelled: the last sentence end before the step
        {QStringLiteral("ab. cd! efghijklmnop"), false, {QStringLiteral("ab. cd!"), QStringLiteral(" "), QStringLiteral("efghijklmnop")}},
        // no sentence end: after the last space
        {QStringLiteral("abc defg hijklmn"), false, {QStringLiteral("abc defg "), QStringLiteral("hijklmn")}},
        // nothing to cut at: the step itself
        {QStringLiteral("abcdefghijklmnopq"), false, {QStringLiteral("abcdefghijkl"), QStringLiteral("mnopq")}},
    };
    for (const auto &c : cases) {
        const QStringList parts = segmentCleanupTranscript(c.text, 4, c.labelled, {}, 4.0);
        EXPECT_EQ(parts, c.expected) << c.text.toStdString();
        EXPECT_EQ(joined(parts), c.text);
    }
}

TEST(TranscriptCleanupFlat, SegmentsNeverSplitSurrogatePairsAndAlwaysCutLongText) {
    QString text = QString(11, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(5, u'b');  // pair at 11–12
    const QStringList parts = segmentCleanupTranscript(text, 4, false, {}, 4.0);
    EXPECT_EQ(joined(parts), text);
    for (const QString &p : parts) {
        ASSERT_FALSE(p.isEmpty());
        EXPECT_FALSE(p.back().isHighSurrogate()) << "a segment ends inside a surrogate pair";
    }
    const QString longText(100'001, u'x');
    const QStringList huge = segmentCleanupTranscript(longText, 1'000'000, false, {}, 4.0);
    ASSERT_EQ(huge.size(), 2);
    EXPECT_EQ(huge[0].size(), 100'000);
}

TEST(TranscriptCleanupFlat, ConfirmedNamesAreSegmentBoundaries) {
    const QString text = QStringLiteral("Ana: hello\n\nAna: second part here");
    // Step 18: without the confirmed name the cut falls after the last space before it.
    EXPECT_EQ(segmentCleanupTranscript(text, 6, true, {}, 4.0).first(), QStringLiteral("Ana: hello\n\nAna: "));
    const QStringList parts = segmentCleanupTranscript(text, 6, true, {QStringLiteral("Ana")}, 4.0);
    EXPECT_EQ(parts.first(), QStringLiteral("Ana: hello\n\n"));
    EXPECT_EQ(joined(parts), text);
}

TEST(TranscriptCleanupSpeakerMap, ConfirmedNamesFollowUserEntriesAndAliases) {
    const Json map = Json::parse(R"({
        "1": {"name": "Ana", "source": "user", "updatedAt": "2026-01-01T00:00:00.000Z"},
        "2": {"source": "user", "updatedAt": "2026-01-01T00:00:00.000Z", "aliasOf": 1},
        "3": {"name": "Guess", "source": "inferred"},
        "4": {"name": "Old", "source": "user", "updatedAt": "2026-01-01T00:00:00.000Z", "quarantined": true}
    })");
    const auto decoded = tryDecodeCleanupSpeakerMap(Json(map.dump()));
    ASSERT_TRUE(decoded);
    const QHash<qint64, QString> names = confirmedCleanupSpeakerLabels(*decoded);
    EXPECT_EQ(names, (QHash<qint64, QString>{{1, QStringLiteral("Ana")}, {2, QStringLiteral("Ana")}}));
    EXPECT_TRUE(tryDecodeCleanupSpeakerMap(Json()));
    for (const char *bad : {R"([1])", R"({"x": {"name": "A", "source": "user"}})", R"({"0": {"name": "A", "source": "user"}})",
                            R"({"1": {"name": 3, "source": "user"}})", R"({"1": {"name": "A"}})", R"({"1": {"source": "user"}})",
                            "{not json"}) {
        EXPECT_FALSE(tryDecodeCleanupSpeakerMap(Json(std::string(bad)))) << bad;
    }
}

FlatCleanupPromptInput promptInput() {
    FlatCleanupPromptInput in;
    in.basePrompt = transcriptCleanupPrompt();
    in.fullText = QStringLiteral("Speaker 1:\nhi");
    in.segment = in.fullText;
    return in;
}

TEST(TranscriptCleanupFlat, PromptPiecesInOrder) {
    const QString reminder = QStringLiteral(
        "OUTPUT FORMAT REMINDER: every turn in your output must begin with its speaker label alone on its own line (for "
        "example \"Speaker 1:\"), followed by that turn's text on the next line. Do not return any turn as an unlabeled "
        "paragraph.\n");
    {  // single labelled piece: the reminder and a blank line start the tail
        auto in = promptInput();
        in.labelled = true;
        const QString prompt = buildFlatCleanupPrompt(in);
        EXPECT_TRUE(prompt.endsWith(reminder + QStringLiteral("\nFULL TRANSCRIPT:\n<transcript>\nSpeaker 1:\nhi\n</transcript>\n")));
        EXPECT_TRUE(prompt.contains(QStringLiteral("The transcript already contains machine-generated speaker labels.")));
        EXPECT_FALSE(prompt.contains(QString::fromLatin1(kTranscriptCleanupSpeakerSectionMarker)));
        EXPECT_FALSE(prompt.contains(QStringLiteral("USER-CONFIRMED SPEAKER LABELS")));
        EXPECT_FALSE(prompt.contains(QStringLiteral("MEETING CONTEXT (for")));
    }
    {  // a later part of a labelled multi-part job, with every optional block
        auto in = promptInput();
        in.labelled = true;
        in.labelsReplaced = true;
        in.index = 1;
        in.count = 3;
        in.segment = QStringLiteral("hi");
        in.recap = QStringLiteral("R");
        in.notes = QStringLiteral("  ");
        in.vocabulary = QStringLiteral("Rozi, Zurbek");
        in.translationLanguage = QStringLiteral("German");
        const QString prompt = buildFlatCleanupPrompt(in);
        const QString expectedTail =
            QStringLiteral("\n\nMEETING CONTEXT (for speaker identification and terminology):\n\n<summary>\nR\n</summary>\n\n\n"
                           "CRITICAL: The names in the context above are CANDIDATES");
        EXPECT_TRUE(prompt.contains(expectedTail));
        EXPECT_FALSE(prompt.contains(QStringLiteral("\n<detailed_notes>\n")));
        const qsizetype confirmed = prompt.indexOf(QStringLiteral("\nUSER-CONFIRMED SPEAKER LABELS:\n"));
        const qsizetype vocabulary = prompt.indexOf(QStringLiteral("<custom_vocabulary>\nRozi, Zurbek\n</custom_vocabulary>\n\nWhen you find"));
        const qsizetype translation = prompt.indexOf(QStringLiteral("This is important: Translate the cleaned up transcript into German."));
        const qsizetype part = prompt.indexOf(QStringLiteral("This is part 2 of 3. You have access to the full transcript"));
        ASSERT_GT(confirmed, 0);
        EXPECT_LT(confirmed, vocabulary);
        EXPECT_LT(vocabulary, translation);
        EXPECT_LT(translation, part);
        EXPECT_TRUE(prompt.endsWith(QStringLiteral("adjacent segments.\n\n") + reminder +
                                    QStringLiteral("\nFULL TRANSCRIPT FOR CONTEXT:\n<transcript>\nSpeaker 1:\nhi\n</transcript>\n\n"
                                                   "SEGMENT TO PROCESS:\n<segment>\nhi\n</segment>\n")));
    }
    {  // unlabelled text gets the speaker section that adds labels; a base without the marker warns
        auto in = promptInput();
        EXPECT_TRUE(buildFlatCleanupPrompt(in).contains(
            QStringLiteral("add labels like \"Speaker 1:\n\" and \"Speaker 2:\n\" to each turn. Number speakers")));
        in.basePrompt = QStringLiteral("Clean this.\n");
        QStringList warnings;
        const QString prompt = buildFlatCleanupPrompt(in, [&](const QString &w) { warnings << w; });
        EXPECT_TRUE(prompt.startsWith(QStringLiteral("Clean this.\nFULL TRANSCRIPT:")));
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Transcript cleanup prompt is missing required marker "
                                                       "\"{TRANSCRIPT_CLEANUP_SPEAKER_SECTION}\"; speaker instructions will be omitted.")});
    }
}

}  // namespace
