/*
 * Mirrors the running import into one view value that QML reads through properties. Every change
 * signal from the coordinator, the file import or the locale leads to rebuild(), which gathers all
 * inputs afresh and announces a change only if the resulting view differs. Both services are held
 * by QPointer, so either may be missing or destroyed early.
 */
#include "features/import/import_progress_tile_model.h"

#include "features/import/audio_import_service.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

namespace {

// Shared by setAppServices() and the constructor QML uses. Tiles copy the pointers when built, so
// a later change does not reach existing ones.
ImportProgressTileModel::AppServices &appServices() {
    static ImportProgressTileModel::AppServices services;
    return services;
}

}  // namespace

void ImportProgressTileModel::setAppServices(AppServices services) { appServices() = std::move(services); }

ImportProgressTileModel::ImportProgressTileModel(QObject *parent)
    : ImportProgressTileModel(appServices().coordinator.data(), appServices().fileImport.data(), parent) {}

ImportProgressTileModel::ImportProgressTileModel(ImportRunCoordinator *coordinator, AudioImportService *fileImport, QObject *parent)
    : QObject(parent), coordinator_(coordinator), fileImport_(fileImport) {
    if (coordinator) connect(coordinator, &ImportRunCoordinator::changed, this, &ImportProgressTileModel::rebuild);
    if (fileImport) connect(fileImport, &AudioImportService::progressChanged, this, &ImportProgressTileModel::rebuild);
    if (LocalizationManager *m = LocalizationManager::current())
        connect(m, &LocalizationManager::localeChanged, this, &ImportProgressTileModel::rebuild);
    // Fills the view at once, without waiting for a first signal.
    rebuild();
}

void ImportProgressTileModel::cancel() {
    // Follows the view last shown, so a call while the button is disabled does nothing.
    if (coordinator_ && view_.cancelEnabled) coordinator_->cancel();
}

void ImportProgressTileModel::rebuild() {
    // An absent service leaves its inputs at their defaults.
    ImportTileInputs in;
    if (const ImportRunCoordinator *c = coordinator_.data()) {
        in.tileVisible = c->tileVisible();
        in.state = c->state();
        in.stage = c->stage();
        in.runTitle = c->runTitleText();
        in.failureTitle = c->failureTitle();
        in.failureMessage = c->failureMessage();
        in.downloadStatus = c->downloadStatus();
        in.downloadProgress = c->downloadProgress();
        in.downloadIndeterminate = c->downloadIndeterminate();
        in.itemsDone = c->itemsDone();
        in.itemsTotal = c->itemsTotal();
        in.itemsStatus = c->itemsStatus();
    }
    if (const AudioImportService *f = fileImport_.data()) {
        in.fileFraction = f->progress();
        in.fileStatus = f->progressStatus();
    }
    ImportTileView next = importTileView(in, LocalizationManager::currentOrEnglish());
    if (next == view_) return;
    // Stored before the signal, because handlers read the new values through the getters.
    view_ = std::move(next);
    emit changed();
}
