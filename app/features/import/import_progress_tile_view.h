#pragma once

#include "features/import/import_run_coordinator.h"

#include <QString>

#include <optional>

class AppLocalizations;

// What the progress tile reads: the coordinator's fields and, for a file import's processing
// stage, the file import's own progress.
struct ImportTileInputs {
    bool tileVisible = false;
    ImportRunState state = ImportRunState::Idle;
    ImportRunStage stage = ImportRunStage::Preparing;
    QString runTitle;
    QString failureTitle;
    QString failureMessage;
    QString downloadStatus;
    double downloadProgress = 0;
    bool downloadIndeterminate = true;
    int itemsDone = 0;
    int itemsTotal = 0;
    QString itemsStatus;
    double fileFraction = 0;
    QString fileStatus;
    QString fileEstimate;
    bool fileIndeterminate = false;
};

// What the tile shows. `progress` none is an indeterminate bar.
struct ImportTileView {
    bool visible = false;
    bool failed = false;
    bool cancelling = false;
    QString title;
    QString status;
    QString detail;
    bool showBar = false;
    std::optional<double> progress;
    bool showCancel = false;
    bool cancelEnabled = false;
    bool operator==(const ImportTileView &) const = default;
};

ImportTileView importTileView(const ImportTileInputs &in, const AppLocalizations &texts);

