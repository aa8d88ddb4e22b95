// Drops onto the main window: which URLs give paths, where a drop goes, the rejected drop's red
// overlay for 2 s and its explanation, and the pending file's hand-off to the import dialog.
#include "shell/desktop_drop.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "features/import/audio_import_service.h"
#include "runtime/async_event.h"
#include "support/run_task.h"
#include "support/audio_import_neighbours_twin.h"
#include "ui/theme/toast_service.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(AppMainDesktopDrop, OnlyLocalFileUrlsGivePaths) {
    // Seven URLs go in and three paths come out, in order. A file URL counts with an empty host or
    // localhost; otherhost, https, ftp and the empty URL are dropped without an error, and %20 is
    // decoded to a space.
    const QList<QUrl> urls = {QUrl("file:///home/u/a.m4a"), QUrl("https://example.com/b.mp3"),
                              QUrl("file://otherhost/share/c.wav"), QUrl("file://localhost/tmp/d.wav"),
                              QUrl(), QUrl("ftp:///e.wav"), QUrl("file:///home/u/notes%20one.pdf")};
    EXPECT_EQ(localPathsOfDroppedUrls(urls),
              (QStringList{"/home/u/a.m4a", "/tmp/d.wav", "/home/u/notes one.pdf"}));
}

struct RouteCase {
    const char *name;
    bool targetActive;
    QStringList paths;
    bool photoSession;
    DesktopDropKind kind;
};

class AppMainDesktopDropRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(AppMainDesktopDropRoute, FollowsTheAttachmentRules) {
    const RouteCase &c = GetParam();
    EXPECT_EQ(routeDesktopDrop(c.targetActive, c.paths, c.photoSession).kind(), c.kind);
}

// The rows show which rule wins. An active target comes first, even with an empty list. With a
// session, an image it cannot take gives the photo hint even next to a recording, as /a.TIFF with
// /b.mp3 does. Extensions are matched without regard to case and taken from the file name, so
// /home/u/.tiff/x is no image. What fits no other rule, such as a folder or an empty list, falls
// to the audio import. The names become test names, so they may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainDesktopDropRoute,
    ::testing::Values(RouteCase{"attachment_target_takes_it", true, {"/a.pdf"}, true, DesktopDropKind::Ignore},
                      RouteCase{"documents_to_the_session", false, {"/a.pdf", "/b.PNG"}, true, DesktopDropKind::SessionFiles},
                      RouteCase{"gif_gets_the_photo_hint", false, {"/a.gif"}, true, DesktopDropKind::LivePhotoGuidance},
                      RouteCase{"documents_without_session", false, {"/a.docx"}, false, DesktopDropKind::UseContextEditor},
                      RouteCase{"gif_without_session_imports", false, {"/a.gif"}, false, DesktopDropKind::AudioImport},
                      RouteCase{"media_imports", false, {"/a.m4a"}, true, DesktopDropKind::AudioImport},
                      RouteCase{"wav_imports", false, {"/home/u/Standup.WAV"}, true, DesktopDropKind::AudioImport},
                      RouteCase{"nothing_imports", false, {}, false, DesktopDropKind::AudioImport},
                      RouteCase{"folder_imports", false, {"/home/u/folder"}, false, DesktopDropKind::AudioImport},
                      RouteCase{"tiff_with_a_recording_gets_the_photo_hint", false, {"/a.TIFF", "/b.mp3"}, true,
                                DesktopDropKind::LivePhotoGuidance},
                      RouteCase{"pdf_and_jpeg_to_the_session", false, {"/plan.pdf", "/photo.jpeg"}, true, DesktopDropKind::SessionFiles},
                      RouteCase{"legacy_office_to_the_session", false, {"/old.doc"}, true, DesktopDropKind::SessionFiles},
                      RouteCase{"a_drag_entering_while_a_scope_shows", true, {}, false, DesktopDropKind::Ignore},
                      RouteCase{"a_recording_with_a_session_imports", false, {"/a.mp3"}, true, DesktopDropKind::AudioImport},
                      RouteCase{"a_bare_dot_name_is_no_image", false, {"/home/u/.tiff/x"}, true, DesktopDropKind::AudioImport}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppMainDesktopDrop, OnlyASessionDropCarriesItsPathsAsACopyInDropOrder) {
    QStringList dropped = {"/plan.pdf", "/photo.jpeg"};
    // The list is changed after routing to show that the route owns a copy: it still gives
    // /plan.pdf.
    const DesktopDropRoute route = routeDesktopDrop(false, dropped, true);
    dropped[0] = "/other.pdf";
    EXPECT_EQ(route.paths(), (QStringList{"/plan.pdf", "/photo.jpeg"}));
    EXPECT_EQ(route, routeDesktopDrop(false, {"/plan.pdf", "/photo.jpeg"}, true));
    EXPECT_NE(route, routeDesktopDrop(false, {"/photo.jpeg", "/plan.pdf"}, true));
    EXPECT_NE(qHash(route), qHash(routeDesktopDrop(false, {"/photo.jpeg", "/plan.pdf"}, true)));
    // These three drops route to the context editor hint, the photo hint and the audio import.
    // Such routes carry no paths, so a caller must take them from the drop itself.
    EXPECT_TRUE(routeDesktopDrop(false, {"/plan.pdf"}, false).paths().isEmpty());
    EXPECT_TRUE(routeDesktopDrop(false, {"/a.gif"}, true).paths().isEmpty());
    EXPECT_TRUE(routeDesktopDrop(false, {"/a.mp3"}, true).paths().isEmpty());
}

struct DropSessionCase {
    const char *name;
    bool sessionsPageShown;
    const char *open;  // the sessions page's open session, JSON or null
    const char *live;  // the live session's row, JSON or null
    std::optional<QString> want;
};

TEST(AppMainDesktopDrop, TheDropSessionIsTheOpenOwnSessionElseTheLiveOne) {
    // The current user is u1 in each row. An open session counts as own when its owner is u1 or is
    // not named at all; one of u2 is passed over for the live session. A session with an empty or
    // null firestore_id gives no target, because the result is identified by that id.
    const DropSessionCase cases[] = {
        {"own_open_session", true, R"({"firestore_id":"open","user_id":"u1"})", R"({"firestore_id":"live"})", "open"},
        {"open_session_naming_no_owner", true, R"({"firestore_id":"open"})", nullptr, "open"},
        {"owner_under_its_cloud_name", true, R"({"firestore_id":"open","userId":"u1"})", nullptr, "open"},
        {"another_users_session_gives_the_live_one", true, R"({"firestore_id":"open","user_id":"u2"})", R"({"firestore_id":"live"})",
         "live"},
        {"sessions_page_not_shown", false, R"({"firestore_id":"open","user_id":"u1"})", R"({"firestore_id":"live"})", "live"},
        {"open_session_without_cloud_id", true, R"({"firestore_id":"","user_id":"u1"})", nullptr, std::nullopt},
        {"live_session_without_cloud_id", false, nullptr, R"({"firestore_id":null})", std::nullopt},
        {"nothing", true, nullptr, nullptr, std::nullopt},
    };
    for (const DropSessionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parse = [](const char *text) -> std::optional<nlohmann::ordered_json> {
            if (!text) return std::nullopt;
            return nlohmann::ordered_json::parse(text);
        };
        const std::optional<DesktopDropSession> session = desktopDropSession(c.sessionsPageShown, parse(c.open), "u1", parse(c.live));
        EXPECT_EQ(session ? std::optional<QString>(session->sessionId) : std::nullopt, c.want);
    }
}

class DropFixture : public ::testing::Test {
protected:
    // The registry owns the import service, and DesktopDropServicesHost gets a plain pointer to
    // it. The tests build DesktopDropController without arguments, so the host has to be filled
    // before they do.
    void SetUp() override {
        registry().removeAll();
        ToastOverlay::setCurrent(&overlay_);
        imports_ = registry().put(std::make_unique<AudioImportService>(AudioImportNeighboursTwin::Script{}, MediaLengthProbe::ffmpeg()));
        DesktopDropServicesHost::app().name({.imports = imports_});
    }
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        DesktopDropServicesHost::app().name({});
        registry().removeAll();
    }
    // Joins title and description with a colon and a space, so a toast that has just a title ends
    // in a colon and a space. Some expected texts below end that way for this reason.
    QStringList toasts() const {
        QStringList out;
        for (const QString &id : overlay_.ids()) out << overlay_.card(id)->title + ": " + overlay_.card(id)->description;
        return out;
    }
    ScopedVirtualClock clock_;
    ToastOverlay overlay_;
    AudioImportService *imports_ = nullptr;
};

struct RejectCase {
    const char *name;
    QStringList paths;
    bool dialogOpen;
    bool pendingFirst;
    const char *message;
};

class AppMainDesktopDropRejected : public DropFixture, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(AppMainDesktopDropRejected, TurnsTheOverlayRedFor2SecondsAndSaysWhy) {
    const RejectCase &c = GetParam();
    // A file queued earlier, before the window followed the import service.
    if (c.pendingFirst) ASSERT_TRUE(imports_->queueDesktopDroppedFiles({"/earlier.mp3"}, false, false, false).accepted);
    // Built after the earlier file was queued, so that file's arrival is not announced to this
    // controller and dialogs stays at 0.
    DesktopDropController drop;
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    drop.setDialogOpen(c.dialogOpen);
    drop.dragEntered();
    EXPECT_EQ(drop.overlayState(), "valid");
    drop.dropPaths(c.paths);
    EXPECT_EQ(drop.overlayState(), "invalid");
    EXPECT_EQ(toasts(), QStringList{QString("Import unavailable: ") + c.message});
    // The clock is virtual: 1999 ms leaves the overlay red, and the 1 ms after it reaches 2000 ms
    // and hides it. This pins the exact limit without real waiting.
    clock_->advance(1999ms);
    EXPECT_EQ(drop.overlayState(), "invalid");
    clock_->advance(1ms);
    EXPECT_EQ(drop.overlayState(), "hidden");
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(imports_->pendingImportFile().has_value(), c.pendingFirst);  // nothing queued is lost
}

// The already_queued row also has dialogOpen set: its message shows that a queued import is
// reported ahead of an open dialog. The two_media_files row holds two supported types, so the
// number of files alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainDesktopDropRejected,
    ::testing::Values(
        RejectCase{"two_media_files", {"/a.mp3", "/b.wav"}, false, false, "Drop a single file to create a session."},
        RejectCase{"no_extension", {"/home/u/recording"}, false, false,
                   "Dropped files need a supported audio or video extension."},
        RejectCase{"unsupported", {"/a.exe"}, false, false, "That file type is not supported for desktop import."},
        RejectCase{"dialog_open", {"/a.mp3"}, true, false, "Finish the current dialog before dropping another file."},
        RejectCase{"already_queued", {"/a.mp3"}, true, true,
                   "An import is already queued. Finish it before dropping another file."}),
    [](const auto &info) { return std::string(info.param.name); });

using AppMainDesktopDrop2 = DropFixture;

TEST_F(AppMainDesktopDrop2, AnAcceptedFileGoesToTheImportDialogOnce) {
    DesktopDropController drop;
    QStringList opened;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&opened](const QString &p) { opened << p; });
    drop.dragEntered();
    drop.dropPaths({"/home/u/talk.MP4"});
    EXPECT_EQ(drop.overlayState(), "hidden");
    EXPECT_EQ(opened, QStringList{"/home/u/talk.MP4"});
    // The file leaves the queue when it is handed to the dialog; if it stayed, the next drop would
    // be refused as already queued.
    EXPECT_FALSE(imports_->pendingImportFile());
    // Another file while the dialog is open is refused and leaves nothing queued.
    drop.setDialogOpen(true);
    drop.dropPaths({"/home/u/b.mp3"});
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(imports_->pendingImportFile());
}

TEST_F(AppMainDesktopDrop2, APendingFileWhileADialogIsOpenIsClearedWithTheWarning) {
    DesktopDropController drop;
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    drop.setDialogOpen(true);
    // Queued by someone else (a pending file arrives) while the window is covered.
    imports_->queueDesktopDroppedFiles({"/home/u/call.m4a"}, false, false, false);
    EXPECT_EQ(dialogs, 0);
    // The file is taken off the queue rather than kept until the dialog closes, so whoever queued
    // it must do so again.
    EXPECT_FALSE(imports_->pendingImportFile());
    EXPECT_EQ(toasts(), QStringList{"Import unavailable: Finish the current dialog before dropping another file."});
}

// A drop while a transcript import runs is refused: one media import at a time.
TEST_F(AppMainDesktopDrop2, ADropWhileATranscriptImportRunsIsRefused) {
    AsyncEvent release;
    AudioImportNeighboursTwin::Script e;
    // The script supplies what the import needs to get as far as finalize: a user, a cloud id and
    // row id 1, which comes back in the result at the end.
    e.currentUid = [] { return QStringLiteral("u1"); };
    e.newCloudId = [](QString) { return QStringLiteral("cloud-1"); };
    e.insertSessionRow = [](nlohmann::ordered_json) -> QCoro::Task<qint64> { co_return 1; };
    e.finalize = [&release](ImportFinalization) -> QCoro::Task<void> { co_await release; };
    // Destroys the service from SetUp. Both imports_ and the host held that pointer, so both are
    // set to the new service before a controller is built.
    registry().removeAll();
    imports_ = registry().put(std::make_unique<AudioImportService>(std::move(e), MediaLengthProbe::ffmpeg()));
    DesktopDropServicesHost::app().name({.imports = imports_});
    TranscriptImportRequest request;
    request.text = QStringLiteral("Speaker 1: hello");
    request.sessionType = QStringLiteral("business_meetings");
    QCoro::Task<nlohmann::ordered_json> importing = imports_->processTranscriptImport(request);
    // The task has begun but cannot end while finalize waits for release. The test goes on when
    // the import reports running at progress 0.5, so the drop surely meets an active import.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return imports_->isImportRunning() && imports_->progress() == 0.5; }));

    DesktopDropController drop;
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    drop.dragEntered();
    drop.dropPaths({"/home/u/call.m4a"});
    EXPECT_EQ(drop.overlayState(), "invalid");
    EXPECT_EQ(toasts(), QStringList{"Import unavailable: Another media import is already in progress."});
    EXPECT_EQ(dialogs, 0);
    // Has to come before runTask: the import waits on this event, and running it to the end
    // without the signal would never return.
    release.set();
    const nlohmann::ordered_json row = rozi::test::runTask(std::move(importing));
    EXPECT_EQ(row["id"], 1);
    EXPECT_FALSE(imports_->isImportRunning());
}

// Files dropped while a session is on screen go to that session; an image it cannot take and a
// document without a session get their hints; a recording still goes to the media import.
TEST_F(AppMainDesktopDrop2, SessionFilesGoToTheDropSessionAndTheOtherDropsSayWhy) {
    DesktopDropController drop;
    // The callback below captures this variable by reference, so session.reset() later removes the
    // drop session without setting the environment again.
    std::optional<DesktopDropSession> session = DesktopDropSession{"s1", "u1"};
    QList<std::pair<QString, QStringList>> attached;
    DesktopDropController::Environment e;
    e.dropSession = [&session](bool) { return session; };
    e.attach = [&attached](DesktopDropSession target, QStringList paths) { attached.push_back({target.sessionId, paths}); };
    drop.setEnvironment(e);
    QStringList opened;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&opened](const QString &p) { opened << p; });

    drop.dragEntered();
    EXPECT_TRUE(drop.offersSessionFiles());
    drop.dropPaths({"/home/u/plan.pdf", "/home/u/budget.png"});
    EXPECT_EQ(drop.overlayState(), "hidden");
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached[0].first, "s1");
    EXPECT_EQ(attached[0].second, (QStringList{"/home/u/plan.pdf", "/home/u/budget.png"}));

    // TIFF is an image the session cannot take, so the drop gives the hint and attaches nothing;
    // attached.size() is still 1 at the end.
    drop.dropPaths({"/home/u/notes.tiff"});
    EXPECT_EQ(toasts(), QStringList{"Drop one JPG, PNG, HEIC or WebP image to add it to this session.: "});
    ToastService::dismissAll();

    drop.dropPaths({"/home/u/call.m4a"});
    EXPECT_EQ(opened, QStringList{"/home/u/call.m4a"});
    drop.importDialogClosed();

    session.reset();
    drop.dragEntered();
    EXPECT_FALSE(drop.offersSessionFiles());
    drop.dropPaths({"/home/u/plan.pdf"});
    EXPECT_EQ(toasts(), QStringList{"To use a document as context, open a context in Settings → Personalization and drop it there.: "});
    EXPECT_EQ(attached.size(), 1);
    EXPECT_FALSE(imports_->pendingImportFile());
}

// While an attachment drop scope is on screen the window does nothing with drops.
TEST_F(AppMainDesktopDrop2, AShownDropScopeTakesEveryDropFromTheWindow) {
    DesktopDropController drop;
    int attached = 0;
    DesktopDropController::Environment e;
    // A session is on offer throughout, so it is the shown scope and not a lack of session that
    // stops the two drops below.
    e.dropSession = [](bool) { return std::optional<DesktopDropSession>(DesktopDropSession{"s1", ""}); };
    e.attach = [&attached](DesktopDropSession, QStringList) { ++attached; };
    drop.setEnvironment(e);
    // The scopes object is shared by the whole process, so shown() must be matched by removed(); a
    // scope left behind would make later tests ignore their drops.
    AttachmentDropScopes::instance().shown();
    drop.dragEntered();
    EXPECT_EQ(drop.overlayState(), "hidden");
    drop.dropPaths({"/home/u/plan.pdf"});
    drop.dropPaths({"/home/u/call.m4a"});
    AttachmentDropScopes::instance().removed();
    EXPECT_EQ(attached, 0);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_FALSE(imports_->pendingImportFile());
    // The same file as before is now attached, and the count of 1 shows that the ignored drops
    // were not remembered and replayed when the scope went away.
    drop.dropPaths({"/home/u/plan.pdf"});
    EXPECT_EQ(attached, 1);
}

// The Sessions page's details, as far as "View" uses them.
class ShownDetails final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString shownCloudId MEMBER shownCloudId)
public:
    // The cloud id is a Qt property and openNotesFiles() is invokable, so code that holds a plain
    // QObject pointer can reach both by name. Q_OBJECT in a .cpp file needs the .moc include at
    // the end of the file.
    int opened = 0;
    QString shownCloudId;
    Q_INVOKABLE void openNotesFiles() { ++opened; }
};

// "View" after a window drop opens the notes files only of the drop session's own details, shown
// and selected on the Sessions page.
TEST(AppMainDesktopDrop, ViewOpensTheNotesFilesOnlyOfTheDropSessionShownAndSelected) {
    struct Case {
        const char *name;
        const char *reported;  // the cloud id the shown details reported
        const char *shown;     // the cloud id the details show by now
        const char *selected;  // the selected session's cloud id
        bool screenGone;
        bool opens;
    };
    // The id the details show now wins over the one they reported; the reported id counts when the
    // shown one is empty. With s1 as the drop session, reported s1 and shown s2 opens nothing,
    // while reported empty and shown s1 opens the files. The id so found and the selected session
    // must both be s1.
    const Case cases[] = {
        {"the drop session shown", "s1", "", "s1", false, true},
        {"the shown session gained its cloud id after the report", "", "s1", "s1", false, true},
        {"another session's details", "s2", "", "s1", false, false},
        {"the details moved on to another session", "s1", "s2", "s1", false, false},
        {"another session selected meanwhile", "s1", "", "s2", false, false},
        {"the details closed", "s1", "s1", "s1", true, false},
        {"details without a cloud id", "", "", "s1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto details = std::make_unique<ShownDetails>();
        details->shownCloudId = QString::fromLatin1(c.shown);
        DesktopDropController drop;
        drop.notesFilesReady(QString::fromLatin1(c.reported), details.get());
        // Read through the class, not the instance, and taken before the details may be destroyed,
        // so the closed case tests a target whose screen has gone since.
        const NotesFilesTarget target = DesktopDropController::notesFilesTarget();
        ShownDetails *shown = details.get();
        // The target must notice that its object is gone and open nothing. The plain pointer shown
        // dangles from here on in that case, which is why the count is read just when the details
        // still exist.
        if (c.screenGone) details.reset();
        const nlohmann::ordered_json selected = {{"id", 1}, {"firestore_id", c.selected}};
        EXPECT_EQ(openDropSessionNotesFiles(QStringLiteral("s1"), target, selected), c.opens);
        if (!c.screenGone) EXPECT_EQ(shown->opened, c.opens ? 1 : 0);
    }
    EXPECT_FALSE(openDropSessionNotesFiles(QStringLiteral("s1"), DesktopDropController::notesFilesTarget(), std::nullopt));
}

}  // namespace

#include "desktop_drop_test.moc"
