// Drops onto the main window: which URLs give paths, where a drop goes, the rejected drop's red
// overlay for 2 s and its explanation, and the pending file's hand-off to the import dialog.
#include "shell/desktop_drop.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "features/import/audio_import_service.h"
#include "runtime/async_event.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(AppMainDesktopDrop, OnlyLocalFileUrlsGivePaths) {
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
    EXPECT_EQ(routeDesktopDrop(c.targetActive, c.paths, c.photoSession).kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainDesktopDropRoute,
    ::testing::Values(RouteCase{"attachment_target_takes_it", true, {"/a.pdf"}, true, DesktopDropKind::Ignore},
                      RouteCase{"documents_to_the_session", false, {"/a.pdf", "/b.PNG"}, true, DesktopDropKind::SessionFiles},
                      RouteCase{"gif_gets_the_photo_hint", false, {"/a.gif"}, true, DesktopDropKind::LivePhotoGuidance},
                      RouteCase{"documents_without_session", false, {"/a.docx"}, false, DesktopDropKind::UseContextEditor},
                      RouteCase{"gif_without_session_imports", false, {"/a.gif"}, false, DesktopDropKind::AudioImport},
                      RouteCase{"media_imports", false, {"/a.m4a"}, true, DesktopDropKind::AudioImport},
                      RouteCase{"nothing_imports", false, {}, false, DesktopDropKind::AudioImport},
                      RouteCase{"folder_imports", false, {"/home/u/folder"}, false, DesktopDropKind::AudioImport}),
    [](const auto &info) { return std::string(info.param.name); });

class DropFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        ToastOverlay::setCurrent(&overlay_);
        imports_ = registry().put(std::make_unique<AudioImportService>());
    }
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        registry().removeAll();
    }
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
    DesktopDropController drop;
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    drop.setDialogOpen(c.dialogOpen);
    drop.dragEntered();
    EXPECT_EQ(drop.overlayState(), "valid");
    drop.dropPaths(c.paths);
    EXPECT_EQ(drop.overlayState(), "invalid");
    EXPECT_EQ(toasts(), QStringList{QString("Import unavailable: ") + c.message});
    clock_->advance(1999ms);
    EXPECT_EQ(drop.overlayState(), "invalid");
    clock_->advance(1ms);
    EXPECT_EQ(drop.overlayState(), "hidden");
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(imports_->pendingImportFile().has_value(), c.pendingFirst);  // nothing queued is lost
}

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
    EXPECT_FALSE(imports_->pendingImportFile());
    EXPECT_EQ(toasts(), QStringList{"Import unavailable: Finish the current dialog before dropping another file."});
}

// A drop while a transcript import runs is refused: one media import at a time.
TEST_F(AppMainDesktopDrop2, ADropWhileATranscriptImportRunsIsRefused) {
    AsyncEvent release;
    AudioImportService::Environment e;
    e.currentUid = [] { return QStringLiteral("u1"); };
    e.newCloudId = [](QString) { return QStringLiteral("cloud-1"); };
    e.insertSessionRow = [](nlohmann::ordered_json) -> QCoro::Task<qint64> { co_return 1; };
    e.finalize = [&release](ImportFinalization) -> QCoro::Task<void> { co_await release; };
    registry().removeAll();
    imports_ = registry().put(std::make_unique<AudioImportService>(std::move(e)));
    TranscriptImportRequest request;
    request.text = QStringLiteral("Speaker 1: hello");
    request.sessionType = QStringLiteral("business_meetings");
    QCoro::Task<nlohmann::ordered_json> importing = imports_->processTranscriptImport(request);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return imports_->isImportRunning() && imports_->progress() == 0.5; }));

    DesktopDropController drop;
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    drop.dragEntered();
    drop.dropPaths({"/home/u/call.m4a"});
    EXPECT_EQ(drop.overlayState(), "invalid");
    EXPECT_EQ(toasts(), QStringList{"Import unavailable: Another media import is already in progress."});
    EXPECT_EQ(dialogs, 0);
    release.set();
    const nlohmann::ordered_json row = rozi::test::runTask(std::move(importing));
    EXPECT_EQ(row["id"], 1);
    EXPECT_FALSE(imports_->isImportRunning());
}

}  // namespace
