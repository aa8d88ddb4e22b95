// A session's documents: the all-data document and its two renderings, the names files are saved
// under, the save with its retries on virtual time, and the copy-or-save action with the one toast
// it ends in (none for a cancelled dialog or a closed screen).
#include "core/files/file_delivery_service.h"
#include "features/session_details/session_artifact_actions.h"
#include "features/session_details/session_artifact_document.h"
#include "features/session_details/session_artifact_download_service.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "runtime/clock.h"
#include "ui/theme/toast_service.h"

#include "support/run_task.h"
#include "support/scoped_time_zone.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;
using namespace session_artifacts;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The lookup names the "en" locale directly, so the expected headings and field names in these
// tests are English whatever language the machine runs in.
SessionArtifactLabels englishLabels() {
    return SessionArtifactLabels::fromLocalizations(lookupAppLocalizations(LocaleId{"en", {}}));
}

// Blank lines are dropped but the kept lines are not trimmed, so a stray indent still fails a
// comparison while paragraph spacing does not.
QStringList contentLines(const QString &text) {
    QStringList lines;
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty()) lines << line;
    return lines;
}

// The three body texts are derived from the title, so a string found in a rendering tells which
// highlight it came from. A missing local id (nullopt) and an empty one are different inputs, and
// both are used below.
Highlight highlight(const QString &title, std::optional<QString> sessionLocalId, const QString &sessionCloudId) {
    Highlight h;
    h.title = title;
    h.localSessionId = std::move(sessionLocalId);
    h.sessionFirestoreId = sessionCloudId;
    h.mainIdea = title + " idea";
    h.cleanedQuote = title + " quote";
    h.aiInsight = title + " insight";
    return h;
}

// Blank recap, empty minutes and notes, and a "[]" to-do text must each leave out their whole
// section, and a missing duration reads as 0 minutes. The one highlight carries ids 8 and cloud-8,
// neither of which is this session's, so it must not open a highlights section either.
TEST(SessionArtifactAllData, AnEmptySessionIsTitleDateLineAndDurationLine) {
    // The stored date names no offset, so the zone is pinned before the date is read and stays
    // pinned for the whole test.
    ScopedTimeZone zone("UTC");
    const Json session = {{"id", 7}, {"title", "  Weekly sync "}, {"date", "2024-03-05T14:30:00.000"},
                          {"recap", "  "}, {"meeting_minutes", ""}, {"session_notes", ""}, {"user_todos", "[]"}};
    // The fallback is an invalid QDateTime, so a date that failed to parse could not produce the
    // weekday text checked below.
    const QDateTime date = artifactDate(session, QDateTime());
    const QString dateText = language_tables::formatSessionDateWithWeekday(date, false, "en");
    EXPECT_EQ(dateText, "Tuesday, March 5, 2024");
    const SessionArtifactDocument doc = SessionArtifactComposer::allData(
        allDataArtifactInput(session, dateText, {highlight("Other", "8", "cloud-8")}, {},
                             artifactTodos(session["user_todos"])),
        englishLabels());

    EXPECT_EQ(contentLines(SessionArtifactPlainTextRenderer::render(doc)),
              QStringList({"Weekly sync", "Date: Tuesday, March 5, 2024", "Duration: 0 minutes"}));
    // Compared whole, because the spacing and the rules around the date and duration lines are
    // part of the result, and contentLines would hide the blank lines.
    EXPECT_EQ(SessionArtifactMarkdownRenderer::render(doc),
              "# Weekly sync\n\n---\n\n**Date**: Tuesday, March 5, 2024\n\n**Duration**: 0 minutes\n\n---\n");
}

TEST(SessionArtifactAllData, EverySectionInOrderWithTheSessionsOwnHighlightsAndTheChatByTime) {
    // The id is a number while highlights carry it as text, so "7" has to match 7. The to-dos are
    // a real array here and JSON text in the test above; both shapes must be accepted. The second
    // to-do has the string "true" as its completed value, which does not count as done.
    const Json session = {{"id", 7},
                          {"firestore_id", "cloud-7"},
                          {"title", "Weekly sync"},
                          {"duration", 42},
                          {"recap", "## Overview\nBudget review."},
                          {"meeting_minutes", "## Decisions\nShip it."},
                          {"session_notes", R"([{"insert":"Call Anna\n"}])"},
                          {"user_todos", Json::array({{{"id", "a"}, {"text", "Send the budget"}, {"completed", true},
                                                       {"is_exported", true}},
                                                      {{"id", "b"}, {"text", "Book a room"}, {"completed", "true"}}})}};
    // Entries are deliberately out of time order. The two questions at 2000 and 1000 must swap,
    // and the suggestion without a time comes before both. The welcome entry, with time 0 and its
    // last flag set, must vanish. The entry whose question is only blanks keeps its answer but
    // gets no question line.
    std::vector<ArtifactChatEntry> chat = {
        {QString("Second?"), "Two", false, 2000, false},
        {std::nullopt, "Welcome!", true, 0, true},
        {QString("First?"), "One", false, 1000, false},
        {std::nullopt, "Mind the budget", true, std::nullopt, false},
        {QString("  "), "No question", false, 3000, false},
    };
    // One match by cloud id alone, one by local id alone, and between them a highlight that
    // matches by neither: its empty local id must not count as a match.
    const std::vector<Highlight> highlights = {
        highlight("By cloud id", std::nullopt, "cloud-7"),
        highlight("Elsewhere", QString(""), "cloud-9"),
        highlight("By local id", QString("7"), ""),
    };
    const QString markdown = SessionArtifactMarkdownRenderer::render(SessionArtifactComposer::allData(
        allDataArtifactInput(session, "Tuesday, March 5, 2024", highlights, artifactMessages(chat),
                             artifactTodos(session["user_todos"])),
        englishLabels()));

    // The recap's own "## Overview" comes out one level deeper, as "### Overview", to sit below
    // "## Summary". A to-do that is both completed and exported is marked only as exported.
    const QStringList inOrder = {"# Weekly sync", "**Duration**: 42 minutes", "## Summary", "### Overview",
                                 "Budget review.", "## Detailed Notes", "## Decisions", "## Notes", "Call Anna",
                                 "## Highlights", "### By cloud id", "**Main Idea**: By cloud id idea",
                                 "**Original Context**:\n> By cloud id quote", "**Analysis**: By cloud id insight",
                                 "### By local id", "## Chat History", "**Suggestion**:\n> Mind the budget",
                                 "**Q**: First?", "**A**: One", "**Q**: Second?", "**A**: Two", "**A**: No question",
                                 "## Your To-Dos", "- [x] Send the budget (Exported)", "- [ ] Book a room\n"};
    // Search position: each text is looked for only after the end of the one before it, which is
    // what turns a list of contains checks into a check of order.
    qsizetype at = 0;
    for (const QString &expected : inOrder) {
        const qsizetype found = markdown.indexOf(expected, at);
        // A text that is absent, or stands only before the current position, gives -1. The test
        // stops here because later searches would start from a meaningless position.
        ASSERT_GE(found, 0) << "missing or out of order: " << expected.toStdString() << "\n" << markdown.toStdString();
        at = found + expected.size();
    }
    // The third entry is what a question of two blanks would render as: the marker, its one blank,
    // then the two from the question.
    for (const char *absent : {"Elsewhere", "Welcome!", "**Q**:   ", "(Completed)"})
        EXPECT_FALSE(markdown.contains(absent)) << absent;
}

TEST(SessionArtifactFields, TitleAndDateFallBackAndHighlightsMatchByEitherId) {
    // Serves only as a recognisable fallback: getting exactly this value back shows that the
    // stored date was not used.
    const QDateTime now(QDate(2026, 12, 28), QTime(9, 0));
    EXPECT_EQ(artifactTitle(Json{{"title", "   "}}), "Untitled Session");
    // A title stored as a number is turned into text rather than replaced by the default.
    EXPECT_EQ(artifactTitle(Json{{"title", 12}}), "12");
    EXPECT_EQ(artifactTitle(Json::object()), "Untitled Session");
    EXPECT_EQ(artifactDate(Json{{"date", "not a date"}}, now), now);
    EXPECT_EQ(artifactDate(Json{{"date", 5}}, now), now);
    EXPECT_EQ(artifactDate(Json::object(), now), now);

    // The fields stand in the argument order of the call below. All four are plain strings, so the
    // compiler would not notice two of them swapped.
    struct Match {
        const char *sessionCloud, *highlightCloud, *highlightLocal, *sessionLocal;
        bool want;
    };
    // Equal local ids match even when the cloud ids differ ("c" and "d" with "7" and "7"). Two
    // empty ids never count as equal, so the case with all four empty is no match.
    for (const Match &m : {Match{"", "", "7", "7", true}, Match{"c", "c", "", "", true}, Match{"c", "d", "7", "7", true},
                           Match{"c", "d", "", "7", false}, Match{"", "", "", "", false}, Match{"c", "d", "8", "7", false}})
        EXPECT_EQ(matchesSessionArtifactHighlight(m.sessionCloud, m.highlightCloud, m.highlightLocal, m.sessionLocal), m.want)
            << m.sessionCloud << "/" << m.highlightCloud << "/" << m.highlightLocal << "/" << m.sessionLocal;

    // Stored to-dos of every shape: only true counts as done; text that is no list gives none.
    EXPECT_TRUE(artifactTodos(Json("12")).empty());
    // This text does not parse at all, whereas "12" above is valid JSON that is not a list; both
    // must give an empty result rather than throw.
    EXPECT_TRUE(artifactTodos(Json("not json")).empty());
    // The value is a JSON string whose content has to be parsed again. Of its three elements the
    // bare 5 is skipped, leaving two to-dos; the one without text gets an empty text, and the
    // number 1 is not accepted as true for the exported flag.
    const auto todos = artifactTodos(Json(R"([{"completed": true}, 5, {"text": "x", "is_exported": 1}])"));
    ASSERT_EQ(todos.size(), 2u);
    EXPECT_TRUE(todos[0].completed);
    EXPECT_EQ(todos[0].text, "");
    EXPECT_FALSE(todos[1].exported);
}

TEST(SessionArtifactFormatSheet, OffersTextAndMarkdownForCopyAndDownload) {
    const auto copy = artifactFormatRows(false);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].title, "Copy as Text");
    EXPECT_EQ(copy[1].title, "Copy as Markdown");
    EXPECT_EQ(copy[0].iconKey, "artifact-format-text-icon");
    EXPECT_FALSE(copy[1].download);
    const auto save = artifactFormatRows(true);
    // Downloading offers two rows more than copying, with text and Markdown still in the first two
    // places.
    ASSERT_EQ(save.size(), 4u);
    EXPECT_EQ(save[0].title, "Download as Text");
    EXPECT_EQ(save[1].format, ArtifactFileFormat::Markdown);
    EXPECT_TRUE(save[1].download);
}

// The name becomes part of the gtest test name, so it must be unique in the list and use only
// letters, digits and underscores.
struct NameCase {
    const char *name;
    QString input;
    // Counted in UTF-8 bytes, not in QString characters, so a name of 90 two-byte characters
    // already fills a limit of 180.
    int maxBytes;
    QString want;
};

class SanitizeFilename : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFilename, GivesANameSafeEverywhere) {
    const NameCase &c = GetParam();
    const QString out = FileDeliveryService::sanitizeFilename(c.input, c.maxBytes);
    EXPECT_EQ(out, c.want) << out.toStdString();
    // Checks the limit apart from the expected text, so a new case whose expectation is itself too
    // long fails as well.
    EXPECT_LE(out.toUtf8().size(), c.maxBytes);
}

// The cuts by numbers: 200 two-byte characters keep 180 / 2 = 90, and 50 four-byte emoji keep 45.
// 179 letters plus a two-byte character make 181 bytes, so that character goes whole and 179 bytes
// remain. In "reserved_once_cut", CON, 177 blanks and an x make 181 bytes; the cut drops the x,
// trimming drops the blanks, and only then is the name a reserved one. The reserved check
// therefore has to follow both the cut and the trimming.
INSTANTIATE_TEST_SUITE_P(
    SessionDetails, SanitizeFilename,
    ::testing::Values(NameCase{"plain", "Weekly sync", 180, "Weekly sync"},
                      NameCase{"unsafe_characters", "a/b\\c:d*e?f\"g<h>i|j", 180, "a_b_c_d_e_f_g_h_i_j"},
                      NameCase{"control_characters", QString("tab\there\nnew"), 180, "tab_here_new"},
                      NameCase{"path_and_drive_characters", "a/b:c?", 180, "a_b_c_"},
                      NameCase{"trailing_dots_and_blanks", "Notes. . ", 180, "Notes"},
                      NameCase{"one_letter_then_dot_and_blank", "x. ", 180, "x"},
                      NameCase{"empty", "", 180, "untitled"},
                      NameCase{"only_dots", "...", 180, "untitled"},
                      NameCase{"reserved", "CON", 180, "_CON"},
                      NameCase{"reserved_with_extension", "lpt1.txt", 180, "_lpt1.txt"},
                      NameCase{"reserved_in_lower_case", "con.txt", 180, "_con.txt"},
                      NameCase{"not_reserved", "console", 180, "console"},
                      NameCase{"reserved_once_cut", "CON" + QString(177, u' ') + u'x', 180, "_CON"},
                      NameCase{"com10_not_reserved", "com10", 180, "com10"},
                      NameCase{"two_byte_characters", QString(200, QChar(0xe9)), 180, QString(90, QChar(0xe9))},
                      NameCase{"cut_before_a_whole_character", QString(179, u'a') + QChar(0xe9), 180, QString(179, u'a')},
                      NameCase{"surrogate_pairs", QString::fromUtf8("😀").repeated(50), 180,
                               QString::fromUtf8("😀").repeated(45)},
                      NameCase{"player_bound", QString(200, u'x'), 150, QString(150, u'x')}),
    [](const auto &info) { return std::string(info.param.name); });

// One scripted answer per attempt: a path, a closed dialog (nullopt), or a failure.
struct Scripted {
    std::optional<QString> path;
    // Takes precedence over the path, since answerWith looks at it first.
    std::optional<SaveFailure::Kind> failure;
};

// The co_return makes this a coroutine, so the throw is stored in the task and reaches whoever
// awaits it, not the code that calls the save function. The answer is taken by value so that it
// lives in the coroutine's own frame.
QCoro::Task<std::optional<QString>> answerWith(Scripted answer) {
    if (answer.failure) throw SaveFailure(*answer.failure, "scripted");
    co_return answer.path;
}

// Shared between a test and the save function it hands out. Requests and times are parallel: entry
// i of both belongs to attempt i.
struct SaveLog {
    std::vector<SaveRequest> requests;
    std::vector<qint64> atMs;
    std::vector<Scripted> script;
};

// The lambda holds its own reference to the log, so a test may put a new log in its fixture
// without pulling the old one from under an existing service.
SaveFunction scriptedSave(std::shared_ptr<SaveLog> log) {
    return [log](SaveRequest request) {
        log->requests.push_back(request);
        log->atMs.push_back(Clock::instance().monotonicMs());
        // The last answer repeats once the script runs out: with one entry, attempts 1 to 3 all
        // use index 0; with two, they use 0, 1, 1. The request is recorded first so the count is
        // at least 1, and the script must hold at least one answer.
        const std::size_t i = std::min(log->requests.size(), log->script.size()) - 1;
        return answerWith(log->script[i]);
    };
}

class FileDeliveryTest : public ::testing::Test {
protected:
    // Replaces the script but keeps the recorded requests, so a test that counts attempts for a
    // second save has to install a fresh log first.
    ExportResult save(std::vector<Scripted> script) {
        log_->script = std::move(script);
        FileDeliveryService service(scriptedSave(log_));
        // Virtual time moves only through the callback, in steps of 10 ms, so the waits between
        // attempts cost no real time and end on exact values.
        return runTaskAdvancing(service.saveBytes("bytes", "Save", "md", "name.md"), [&] { clock_->advance(10ms); });
    }
    ScopedVirtualClock clock_;
    std::shared_ptr<SaveLog> log_ = std::make_shared<SaveLog>();
};

TEST_F(FileDeliveryTest, PlatformFailuresAreTriedThreeTimesAfter100And200Ms) {
    const qint64 start = clock_->monotonicMs();
    const ExportResult result = save({{std::nullopt, SaveFailure::Kind::Other}});
    ASSERT_FALSE(result.success);
    EXPECT_EQ(result.error->type, ExportErrorType::Unknown);
    // The second wait starts after the second attempt, so the third falls at 100 + 200 = 300 ms.
    EXPECT_EQ(log_->atMs, (std::vector<qint64>{start, start + 100, start + 300}));
    // No timer may remain: after the third failure the service gives up without starting another
    // wait.
    EXPECT_EQ(clock_->pendingTimers(), 0);

    // Without a new log the three attempts below would add to the three above and the count would
    // be 6.
    log_ = std::make_shared<SaveLog>();
    const ExportResult denied = save({{std::nullopt, SaveFailure::Kind::PermissionDenied}});
    EXPECT_EQ(denied.error->type, ExportErrorType::PermissionDenied);
    EXPECT_EQ(denied.error->message, "Permission denied to save file. Please grant storage access.");
    EXPECT_EQ(log_->requests.size(), 3u);
}

TEST_F(FileDeliveryTest, ARetryThatSavesSucceedsAndAFullDiskOrAClosedDialogEndsAtOnce) {
    // The first attempt fails and the second returns a path, so two requests are expected, not
    // three.
    const ExportResult saved = save({{std::nullopt, SaveFailure::Kind::Other}, {QString("/tmp/out/name.md"), {}}});
    ASSERT_TRUE(saved.success);
    EXPECT_EQ(saved.fileName, "name.md");
    // The length of the text "bytes" that the fixture saves.
    EXPECT_EQ(saved.size, 5);
    EXPECT_EQ(log_->requests.size(), 2u);

    log_ = std::make_shared<SaveLog>();
    const ExportResult full = save({{std::nullopt, SaveFailure::Kind::DiskFull}});
    EXPECT_EQ(full.error->type, ExportErrorType::DiskFull);
    // The one-entry script would go on failing if asked again, so a single request shows that a
    // full disk is not retried.
    EXPECT_EQ(log_->requests.size(), 1u);

    log_ = std::make_shared<SaveLog>();
    // Neither a path nor a failure stands for a closed dialog. It comes back as a result with an
    // error that reports itself as cancelled, and it is not retried.
    const ExportResult closed = save({{std::nullopt, {}}});
    EXPECT_TRUE(closed.cancelled());
    EXPECT_EQ(closed.error->message, "Export was cancelled");
    EXPECT_EQ(log_->requests.size(), 1u);
}

QCoro::Task<SessionArtifactDocument> documentOf(SessionArtifactDocument document) { co_return document; }

// Stays unfinished for 50 ms of virtual time, which gives a test room to destroy the screen while
// the document is pending.
QCoro::Task<SessionArtifactDocument> documentLater(SessionArtifactDocument document) {
    co_await Clock::instance().sleep(50ms);
    co_return document;
}

class SessionArtifactActionTest : public ::testing::Test {
protected:
    void SetUp() override { ToastOverlay::setCurrent(&overlay_); }
    void TearDown() override {
        // Toasts are dismissed while the overlay is still the current one; the global pointer is
        // then cleared before the overlay member is destroyed.
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Builds a new object on each call, tied to the log held at that moment. Copied text is
    // collected in a list instead of touching the system clipboard.
    SessionArtifactActions actions() {
        return SessionArtifactActions(SessionArtifactDownloadService(FileDeliveryService(scriptedSave(log_))),
                                      [this](const QString &text) { copied_.push_back(text); });
    }
    void run(bool download, ArtifactFileFormat format, SessionArtifactDocument document,
             const QString &kind = kRecapKind) {
        // The temporary actions object lives until this statement ends, so it outlasts the task
        // that is run to completion inside it.
        runTaskAdvancing(actions().handle(screen_.get(), kind, download, format,
                                          [document] { return documentOf(document); }, "Weekly sync", date_),
                         [&] { clock_->advance(10ms); });
    }
    // "title: description" of each toast shown.
    QStringList toasts() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const ToastOverlay::Card *card = overlay_.card(id)) out << card->title + ": " + card->description;
        return out;
    }

    // Declared before the date member because members are initialised in this order, and the date
    // has to be read with the zone already set.
    ScopedTimeZone zone_{"UTC"};
    ScopedVirtualClock clock_;
    ToastOverlay overlay_;
    // Held by pointer so that a test can close the screen early by resetting it.
    std::unique_ptr<QObject> screen_ = std::make_unique<QObject>();
    std::shared_ptr<SaveLog> log_ = std::make_shared<SaveLog>();
    std::vector<QString> copied_;
    QDateTime date_ = artifactDate(Json{{"date", "2024-03-05T14:30:00.000"}}, QDateTime());
};

TEST_F(SessionArtifactActionTest, ADownloadProposesTitleKindAndDateThenToastsOnce) {
    log_->script = {{QString("/home/u/Weekly sync-recap-2024-03-05.md"), {}}};
    run(true, ArtifactFileFormat::Markdown, SessionArtifactComposer::recap("## Overview\nBudget review."));
    ASSERT_EQ(log_->requests.size(), 1u);
    const SaveRequest &request = log_->requests[0];
    EXPECT_EQ(request.fileName, "Weekly sync-recap-2024-03-05.md");
    EXPECT_EQ(request.extension, "md");
    EXPECT_EQ(request.dialogTitle, "Save Session Content As");
    const QString saved = QString::fromUtf8(request.bytes);
    EXPECT_TRUE(saved.startsWith("# Weekly sync\n")) << saved.toStdString();
    // A recap saved on its own keeps its heading at level two, unlike in the all-data document,
    // where it is pushed down one level.
    EXPECT_TRUE(saved.endsWith("\n## Overview\nBudget review.\n")) << saved.toStdString();
    // The whole list is compared, so a second toast would fail as well as a wrong one.
    EXPECT_EQ(toasts(), QStringList{"Success: Export saved successfully"});
}

TEST_F(SessionArtifactActionTest, ACancelledSaveOrAClosedScreenShowsNothing) {
    log_->script = {{std::nullopt, {}}};
    run(true, ArtifactFileFormat::Text, SessionArtifactComposer::detailedNotes("Ship it."), kDetailedNotesKind);
    // The request shows that the dialog was reached, so the missing toast comes from the
    // cancellation and not from a save that never began.
    ASSERT_EQ(log_->requests.size(), 1u);
    EXPECT_EQ(log_->requests[0].fileName, "Weekly sync-detailed-notes-2024-03-05.txt");
    EXPECT_TRUE(toasts().isEmpty());

    // The screen closes while the document is still being built: nothing is saved or shown.
    auto started = startTask(actions().handle(screen_.get(), kRecapKind, true, ArtifactFileFormat::Text,
                                              [] { return documentLater(SessionArtifactComposer::recap("x")); },
                                              "Weekly sync", date_));
    // Happens before virtual time moves, so the document, due after 50 ms, can only arrive once
    // the screen is gone.
    screen_.reset();
    clock_->advance(100ms);
    // The task must still run to its end when its screen is gone, not hang.
    ASSERT_TRUE(spinUntil([&] { return started->done(); }));
    // Still the one request from the cancelled save above.
    EXPECT_EQ(log_->requests.size(), 1u);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(SessionArtifactActionTest, FailedAndEmptyDownloadsShowTheDownloadError) {
    log_->script = {{std::nullopt, SaveFailure::Kind::PermissionDenied}};
    run(true, ArtifactFileFormat::Markdown, SessionArtifactComposer::recap("Budget review."));
    // All three attempts fail, yet the user sees a single toast at the end.
    EXPECT_EQ(log_->requests.size(), 3u);
    EXPECT_EQ(toasts(), QStringList{"Download Error: Download failed. Please check permissions and try again."});

    // Clears the first toast so that the second check cannot pass on what the first run left
    // behind.
    ToastService::dismissAll();
    overlay_.clear();
    run(true, ArtifactFileFormat::Text, SessionArtifactComposer::recap("   "));
    EXPECT_EQ(log_->requests.size(), 3u);  // a blank document never reaches the dialog
    EXPECT_EQ(toasts(), QStringList{"Download Error: Download failed. Please check permissions and try again."});
}

TEST_F(SessionArtifactActionTest, CopyingPutsTheRenderingOnTheClipboardAndAnEmptyOneNothing) {
    run(false, ArtifactFileFormat::Text, SessionArtifactComposer::recap("## Overview\n- Budget review"));
    ASSERT_EQ(copied_.size(), 1u);
    // The plain text rendering turns the heading into a line with a colon and the dash into a
    // bullet. The session title, which a download puts on top, is not part of a copy.
    EXPECT_EQ(copied_[0], "Overview:\n• Budget review\n");
    EXPECT_EQ(toasts(), QStringList{"Success: Content copied to clipboard"});

    ToastService::dismissAll();
    overlay_.clear();
    run(false, ArtifactFileFormat::Markdown, SessionArtifactDocument{});
    // Copying an empty document does nothing and says nothing, whereas downloading a blank one
    // shows the error toast.
    EXPECT_EQ(copied_.size(), 1u);
    EXPECT_TRUE(toasts().isEmpty());

    // Without a copy function of its own the text goes to the system clipboard.
    QGuiApplication::clipboard()->setText("before");
    runTaskAdvancing(SessionArtifactActions(SessionArtifactDownloadService(FileDeliveryService(scriptedSave(log_))))
                         .handle(screen_.get(), kRecapKind, false, ArtifactFileFormat::Markdown,
                                 [] { return documentOf(SessionArtifactComposer::recap("## Overview")); }, "Weekly sync",
                                 date_),
                     [&] { clock_->advance(10ms); });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "## Overview\n");
    ToastService::dismissAll();
    overlay_.clear();

    // Word cannot be copied: logged, and the download error shown.
    run(false, ArtifactFileFormat::Docx, SessionArtifactComposer::recap("x"));
    // Still only the text from the first copy: the empty document and the Word attempt added
    // nothing, and the Markdown one went to the system clipboard.
    EXPECT_EQ(copied_.size(), 1u);
    EXPECT_EQ(toasts(), QStringList{"Download Error: Download failed. Please check permissions and try again."});
    // Copying, whether it succeeds or fails, never calls the save function.
    EXPECT_TRUE(log_->requests.empty());
}

}  // namespace
