/*
 * Turns one snapshot of import progress into the texts, bar and button the tile draws. The
 * function keeps no state and works from its arguments alone. Failure outranks cancelling, and
 * cancelling outranks the stage, for the status, the detail, the bar and the button alike.
 */
#include "features/import/import_progress_tile_view.h"

#include "l10n/app_localizations.h"

#include <algorithm>

namespace {

QString orElse(const QString &text, const QString &fallback) { return text.isEmpty() ? fallback : text; }

}  // namespace

ImportTileView importTileView(const ImportTileInputs &in, const AppLocalizations &t) {
    ImportTileView v;
    v.visible = in.tileVisible;
    // A hidden tile is the default view, so progress changes behind it compare equal.
    if (!v.visible) return v;
    v.failed = in.state == ImportRunState::FailedVisible;
    v.cancelling = in.state == ImportRunState::Cancelling;
    const bool downloading = in.stage == ImportRunStage::Downloading;
    const bool processing = in.stage == ImportRunStage::Processing;

    v.title = v.failed ? orElse(in.failureTitle, t.mediaImportFailedStatus()) : orElse(in.runTitle, t.mediaImportProcessingTitle());

    if (v.failed) {
        v.status = orElse(in.failureMessage, t.mediaImportFailedStatus());
    } else if (v.cancelling) {
        v.status = t.mediaImportCancelling();
    } else if (downloading) {
        v.status = orElse(in.downloadStatus, t.downloadingOnlineVideo());
    } else {
        switch (in.stage) {
        case ImportRunStage::Saving: v.status = t.creatingSession(); break;
        case ImportRunStage::Preparing:
        case ImportRunStage::FetchingCaptions: v.status = t.preparing(); break;
        case ImportRunStage::Processing: v.status = orElse(in.fileStatus, t.processingEllipsis()); break;
        case ImportRunStage::ImportingItems: v.status = orElse(in.itemsStatus, t.preparing()); break;
        // Handled by the branch above; the case stays so that the switch names each stage.
        case ImportRunStage::Downloading: break;
        }
    }

    if (processing && !v.failed && !v.cancelling) v.detail = in.fileEstimate;

    v.showBar = !v.failed;
    if (v.showBar && !v.cancelling) {
        if (in.stage == ImportRunStage::ImportingItems) {
            // With 3 of 12 items done the bar stands at 0.25; a total of 0 leaves it indeterminate
            // and avoids a division by zero.
            if (in.itemsTotal >= 1) v.progress = std::clamp(double(in.itemsDone) / in.itemsTotal, 0.0, 1.0);
        } else if (downloading) {
            if (!in.downloadIndeterminate) v.progress = std::clamp(in.downloadProgress, 0.0, 1.0);
        } else if (processing) {
            if (!in.fileIndeterminate) v.progress = std::clamp(in.fileFraction, 0.0, 1.0);
        }
    }
    v.showCancel = !v.failed;
    v.cancelEnabled = v.showCancel && !v.cancelling;
    return v;
}

