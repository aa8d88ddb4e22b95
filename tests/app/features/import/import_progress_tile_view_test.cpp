// What the import tile shows for each state and stage of the running import.
#include "features/import/import_progress_tile_view.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

#include <gtest/gtest.h>

namespace {

// The inputs of one tile and what it should show. The detail is last and has an empty default, so
// rows that expect no detail can leave it out.
struct TileCase {
    const char *name;
    ImportTileInputs in;
    const char *title;
    const char *status;
    std::optional<double> progress;  // with the bar shown
    bool bar;
    bool cancelEnabled;
    const char *detail = "";
};

// The other fields keep their defaults, and some rows depend on them: a download counts as
// indeterminate unless told otherwise, and the file fraction starts at zero.
ImportTileInputs running(ImportRunStage stage) {
    ImportTileInputs in;
    in.tileVisible = true;
    in.state = ImportRunState::Running;
    in.stage = stage;
    return in;
}

// Takes the inputs by value and returns the changed copy, so that a row of the table can be
// written as a single expression.
ImportTileInputs with(ImportTileInputs in, const std::function<void(ImportTileInputs &)> &change) {
    change(in);
    return in;
}

// With items, 3 of 12 gives 0.25, and without a total the bar is indeterminate. A download
// progress of 0.4 counts only once the download is no longer indeterminate. File processing shows
// 0.0 and not an indeterminate bar when nothing is known yet. Cancelling overrides the stage, so
// the fraction 0.7 and the estimate "soon" both disappear. A failure ignores the title of the run
// and uses its own texts or the fallback.
const TileCase kTileCases[] = {
    {"items_a_quarter_done",
     with(running(ImportRunStage::ImportingItems), [](auto &in) { in.runTitle = "Importing from Krisp"; in.itemsDone = 3; in.itemsTotal = 12; in.itemsStatus = "3 of 12 meetings"; }),
     "Importing from Krisp", "3 of 12 meetings", 0.25, true, true},
    {"items_before_the_listing_is_indeterminate",
     with(running(ImportRunStage::ImportingItems), [](auto &in) { in.runTitle = "Importing from Granola"; in.itemsStatus = "Checking Granola…"; }),
     "Importing from Granola", "Checking Granola…", std::nullopt, true, true},
    {"items_without_status", running(ImportRunStage::ImportingItems), "Importing session", "Preparing...", std::nullopt, true, true},
    {"download_without_status", with(running(ImportRunStage::Downloading), [](auto &in) { in.downloadIndeterminate = false; in.downloadProgress = 0.4; }),
     "Importing session", "Downloading Online Video", 0.4, true, true},
    {"download_indeterminate", with(running(ImportRunStage::Downloading), [](auto &in) { in.downloadStatus = "Fetching"; in.downloadProgress = 0.4; }),
     "Importing session", "Fetching", std::nullopt, true, true},
    {"file_processing_reads_the_file_import",
     with(running(ImportRunStage::Processing), [](auto &in) { in.runTitle = "talk.wav"; in.fileStatus = "Transcribing"; in.fileFraction = 0.5; in.fileEstimate = "About 2 minutes left"; }),
     "talk.wav", "Transcribing", 0.5, true, true, "About 2 minutes left"},
    {"file_processing_without_status", running(ImportRunStage::Processing), "Importing session", "Processing...", 0.0, true, true},
    {"saving", running(ImportRunStage::Saving), "Importing session", "Saving session...", std::nullopt, true, true},
    {"fetching_captions", running(ImportRunStage::FetchingCaptions), "Importing session", "Preparing...", std::nullopt, true, true},
    {"cancelling_is_indeterminate_and_disabled",
     with(running(ImportRunStage::Processing), [](auto &in) { in.state = ImportRunState::Cancelling; in.fileFraction = 0.7; in.fileEstimate = "soon"; }),
     "Importing session", "Cancelling import...", std::nullopt, true, false},
    {"failure_without_texts", with(running(ImportRunStage::ImportingItems), [](auto &in) { in.state = ImportRunState::FailedVisible; in.runTitle = "Importing from Krisp"; }),
     "Import failed", "Import failed", std::nullopt, false, false},
    {"failure_with_texts",
     with(running(ImportRunStage::ImportingItems), [](auto &in) { in.state = ImportRunState::FailedVisible; in.failureTitle = "Krisp import failed"; in.failureMessage = "Try again later."; }),
     "Krisp import failed", "Try again later.", std::nullopt, false, false},
};

class ImportProgressTile : public ::testing::TestWithParam<TileCase> {};

TEST_P(ImportProgressTile, ShowsTheRunsTitleStatusAndBar) {
    const TileCase &c = GetParam();
    // The expected texts are English, so the test needs a process in which no other language has
    // been chosen.
    const ImportTileView v = importTileView(c.in, LocalizationManager::currentOrEnglish());
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.title.toStdString(), c.title);
    EXPECT_EQ(v.status.toStdString(), c.status);
    EXPECT_EQ(v.detail.toStdString(), c.detail);
    EXPECT_EQ(v.showBar, c.bar);
    // Without a bar the progress has no meaning, so the value in the failure rows is not compared.
    if (c.bar) EXPECT_EQ(v.progress, c.progress);
    // Cancel is shown exactly when the bar is, also while cancelling; there it stays in place but
    // is disabled.
    EXPECT_EQ(v.showCancel, c.bar);
    EXPECT_EQ(v.cancelEnabled, c.cancelEnabled);
    // Derived from the input state, which saves the table a column that would repeat it.
    EXPECT_EQ(v.failed, c.in.state == ImportRunState::FailedVisible);
}

INSTANTIATE_TEST_SUITE_P(ImportProgressTile, ImportProgressTile, ::testing::ValuesIn(kTileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A visible tile falls back to a default title, so an empty title here shows that the fallbacks
// are not applied to a hidden one.
TEST(ImportProgressTileHidden, TakesNoTextWhileNoImportShows) {
    const ImportTileView v = importTileView(ImportTileInputs{}, LocalizationManager::currentOrEnglish());
    EXPECT_FALSE(v.visible);
    EXPECT_TRUE(v.title.isEmpty());
    EXPECT_FALSE(v.showCancel);
}

}  // namespace
