/*
 * Derives what each speech option can do now and turns that into the cards to draw. stateFor()
 * settles an option by the first source that applies: a provided file, a cloud key, then the
 * managed default or a transfer for desktop models. cards() calls it for each option and maps the
 * result to texts, one action and a tap rule. Nothing derived is kept, so after a mark or a
 * service changes the cards have to be asked for again.
 */
#include "features/speech/models/speech_option_availability.h"

#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"

#include <QVariantMap>

#include <algorithm>

SpeechOptionAvailability::SpeechOptionAvailability(SpeechPlatformGates gates, QPointer<SpeechModelAssets> speechModels,
                                                   QPointer<DesktopSpeechDefaultService> defaults,
                                                   QPointer<DesktopSpeechDownloads> downloads)
    : gates_(gates), speechModels_(std::move(speechModels)), defaults_(std::move(defaults)), downloads_(std::move(downloads)) {}

void SpeechOptionAvailability::setBusy(const QString &id, bool busy) {
    // Marks are not counted: one call with false ends the busy state however often it was set.
    if (busy) busyOptions_.insert(id);
    else busyOptions_.remove(id);
}

std::optional<QString> SpeechOptionAvailability::providedFile(const SpeechOption &option) const {
    if (!speechModels_) return std::nullopt;
    QString file;
    // The option names and file names are one step apart: the small option uses the base model and
    // the regular option the small one. Other options, cloud ones included, leave `file` empty and
    // get none.
    if (option.optionId == SpeechOptionId::WhisperSmall) file = QString::fromLatin1(WhisperEngine::kBaseModel);
    else if (option.optionId == SpeechOptionId::WhisperRegular) file = QString::fromLatin1(WhisperEngine::kSmallModel);
    if (file.isEmpty() || !SpeechModelAssets::provides(file)) return std::nullopt;
    return file;
}

SpeechOptionAvailability::State SpeechOptionAvailability::stateFor(const SpeechOption &o) const {
    using S = DesktopSpeechDefaultState;
    State st;
    const QString id = o.id();
    const bool local = o.optionId.has_value();
    const bool downloadable = o.optionId == SpeechOptionId::WhisperLarge;
    st.busy = busyOptions_.contains(id);
    // Cloud options and local ones other than the large model count as installed. The large model
    // does so only once a lookup found it; before the lookup it counts as missing.
    st.installed = !local || !downloadable || (largeInstalled_ && *largeInstalled_);
    if (const std::optional<QString> file = providedFile(o)) {
        // Installed only when the file is in place and passes its checks.
        st.installed = providedInstalled_.value(*file, false);
        // speechModels_ needs no check here, as providedFile() returns a file only while it is
        // set.
        if (speechModels_->downloadingFile() == *file) {
            st.status = Status::Downloading;
            st.progress = std::clamp(speechModels_->downloadProgress(), 0.0, 1.0);
            // The download is itself the running action, so the busy mark does not show on top of
            // it.
            st.busy = false;
        } else if (!st.installed && !speechModels_->lastError(*file).isEmpty()) {
            // An old error matters only while the file is missing; a file that is in place is not
            // shown as failed.
            st.status = Status::Failed;
        } else {
            // No entry means not checked yet, which differs from an entry of false: that one is
            // idle and can be downloaded.
            st.status = providedInstalled_.contains(*file) ? Status::Idle : Status::Checking;
        }
        return st;
    }
    if (!local) {
        // Left unset while nobody has reported on the key, so that cards() can tell "unknown" from
        // "no key".
        if (cloudKeys_.contains(o.providerId)) st.hasApiKey = cloudKeys_.value(o.providerId);
        return st;
    }
    const auto target = o.optionId ? speech_options::desktopTarget(*o.optionId) : std::nullopt;
    std::optional<DesktopSpeechDefaultSnapshot> managed;
    // The managed default describes one target, so its snapshot is used only for the option with
    // that same target and only when eligible as Managed.
    if (defaults_ && target && defaults_->snapshot().target == *target &&
        defaults_->snapshot().eligibility == DesktopSpeechEligibility::Managed)
        managed = defaults_->snapshot();
    const bool managedInFlight = managed && defaults_->downloadInFlight();
    std::optional<DesktopSpeechDefaultSnapshot> transfer;
    if (downloads_ && target && downloads_->snapshot().target == *target) transfer = downloads_->snapshot();
    // A managed download in flight takes precedence over a transfer. Once it is no longer in
    // flight, its snapshot still serves below for failures and retries.
    const std::optional<DesktopSpeechDefaultSnapshot> active = managedInFlight ? managed : transfer;
    // With nothing active this stays empty and equals none of the states compared below, so the
    // code falls through to the resting states.
    const std::optional<S> activeState = active ? std::optional<S>(active->state) : std::nullopt;
    // Held while a session runs.
    if ((managedInFlight && activeState == S::PausedForSession) ||
        (target && downloads_ && downloads_->heldForSession(*target))) {
        // Decided before the downloading states, so a held download shows neither progress nor a
        // cancel button.
        st.status = Status::Paused;
        st.managedDownload = managedInFlight;
        st.busy = false;
        return st;
    }
    const bool finishing = activeState == S::Verifying;
    const bool managerDownloading = activeState == S::Downloading || activeState == S::Queued;
    if (finishing || managerDownloading) {
        st.status = finishing ? Status::FinishingUp : Status::Downloading;
        st.managedDownload = managedInFlight;
        st.busy = false;
        if (active->progress) st.progress = std::clamp(*active->progress, 0.0, 1.0);
        // Only a transfer that is queued or downloading can be cancelled, not a managed download
        // and not one being verified.
        st.cancellable = managerDownloading && !managedInFlight;
        return st;
    }
    const bool managedFailed = managed && managed->state == S::Failed;
    const bool skippedForDisk = managed && managed->state == S::Skipped && managed->reason == DesktopSpeechDownloadReason::Disk;
    const bool failed = managedFailed || (transfer && transfer->state == S::Failed) || failedOptions_.contains(id);
    // Retry names the way back through the managed service: a failure is retried, while a skip for
    // lack of disk space or a cancel needs a restart if the model is still missing. A failed
    // transfer alone leaves it at None.
    if (managedFailed) st.retry = Retry::ServiceRetry;
    else if (!st.installed && (skippedForDisk || (managed && managed->state == S::Cancelled)))
        st.retry = Retry::ServiceRestart;
    // Failure comes first. Checking is left for the large model before its lookup; other options
    // reaching this point are idle.
    st.status = failed ? Status::Failed
                : (!downloadable || largeInstalled_) ? Status::Idle
                                                     : Status::Checking;
    if (skippedForDisk && target)
        st.requiredSpaceMB = speech_options::desktopSpeechRequiredSpaceMB(*target, gates_.platform == SpeechPlatform::MacOS);
    return st;
}

QVariantList SpeechOptionAvailability::cards(const std::vector<SpeechOption> &options, const QString &selected,
                                             std::optional<SpeechOptionId> recommended) const {
    QVariantList out;
    for (const SpeechOption &o : options) {
        QVariantMap m;
        const QString id = o.id();
        const bool local = o.optionId.has_value();
        const State st = stateFor(o);
        const bool isSelected = id == selected;
        m["id"] = id;
        m["local"] = local;
        m["title"] = o.title();
        m["languageChip"] = o.languageChip();
        m["description"] = o.description();
        m["accuracy"] = o.accuracy().value_or(0);
        m["speed"] = o.speed().value_or(0);
        const std::optional<QString> file = providedFile(o);
        std::optional<qint64> sizeMB = o.downloadSizeMB;
        // Half a megabyte is added before the integer division to round to the nearest:
        // 147,600,000 bytes give 148 and 147,400,000 give 147.
        if (file) sizeMB = (SpeechModelAssets::expectedBytes(*file) + 500'000) / 1'000'000;
        m["sizeChip"] = sizeMB && !st.installed ? QStringLiteral("~%1 MB download").arg(*sizeMB) : QString();
        m["selected"] = isSelected;
        m["installed"] = st.installed;
        // Without `local`, a cloud option's empty optionId would equal an empty recommendation and
        // be marked as recommended.
        m["recommended"] = local && recommended == o.optionId;
        // An unknown key state goes out as an invalid QVariant, distinct from false.
        m["hasApiKey"] = st.hasApiKey ? QVariant(*st.hasApiKey) : QVariant();
        m["busy"] = st.busy;
        m["managedDownload"] = st.managedDownload;
        QString availability;
        if (local) {
            // "Downloaded" appears only for options that have a download size; an installed local
            // option without one shows "In use" at most.
            availability = st.installed && o.downloadSizeMB ? QStringLiteral("Downloaded") : QString();
            // "In use" only for a model whose file is there to use.
            if (isSelected && st.installed)
                availability = availability.isEmpty() ? QStringLiteral("In use") : availability + QStringLiteral(" · In use");
        } else {
            availability = isSelected ? QStringLiteral("In use") : st.hasApiKey == true ? QStringLiteral("Ready") : QString();
        }
        m["availability"] = availability;

        // The status line, and the one action that fits.
        QString status;
        QString statusKind = QStringLiteral("message");
        bool showProgress = false;
        QString action;
        QString actionKind = QStringLiteral("choose");
        // True for a cloud service that is neither selected nor known to have a key; an unknown
        // key state counts as none.
        const bool quietCloud = !local && !isSelected && st.hasApiKey != true;
        switch (st.status) {
        case Status::Checking:
            statusKind = QStringLiteral("checking");
            break;
        case Status::Failed:
            status = QStringLiteral("Failed to download model. Please check your network connection and try again.");
            if (file && speechModels_ && !speechModels_->lastError(*file).isEmpty())
                status += QStringLiteral(" (") + speechModels_->lastError(*file) + QLatin1Char(')');
            statusKind = QStringLiteral("error");
            action = QStringLiteral("Retry");
            break;
        case Status::Paused:
            status = QStringLiteral("Paused during your session");
            break;
        case Status::Downloading:
        case Status::FinishingUp:
            // A managed download or one without known progress gets the plain text. Otherwise the
            // fraction is rounded: 0.426 reads "Downloading 43%".
            if (st.status == Status::FinishingUp) status = QStringLiteral("Finishing up");
            else if (st.managedDownload || !st.progress) status = QStringLiteral("Downloading Model");
            else status = QStringLiteral("Downloading %1%").arg(qRound(*st.progress * 100));
            showProgress = !st.managedDownload;
            if (st.cancellable) {
                action = QStringLiteral("Cancel");
                actionKind = QStringLiteral("cancel");
            }
            break;
        case Status::Idle:
            // One message at most, in order of urgency: missing disk space, then the archived
            // note, then the missing key of the selected cloud service.
            if (st.requiredSpaceMB)
                status = QStringLiteral("Needs %1 MB of free space. Free up some space, then download.").arg(*st.requiredSpaceMB);
            else if (!o.archivedNote.isEmpty())
                status = o.archivedNote;
            else if (!local && isSelected && st.hasApiKey == false)
                status = QStringLiteral("Enter your API key");
            // Offered only when idle, so a model still being checked has no download button yet.
            if (local && !st.installed) action = QStringLiteral("Download");
            else if (quietCloud) action = QStringLiteral("Set up");
            break;
        }
        // Clears the text, including an archived note, but keeps the "Set up" action chosen above.
        if (quietCloud) {
            status.clear();
            statusKind = QStringLiteral("message");
        }
        // The managed service runs this download itself, so the card offers no button for it.
        if (st.managedDownload) action.clear();
        m["status"] = status;
        m["statusKind"] = statusKind;
        m["showProgress"] = showProgress;
        // -1 stands for no measurable progress. While finishing up, showProgress can be true with
        // -1 here.
        m["progress"] = st.progress && showProgress && st.status == Status::Downloading ? *st.progress : -1.0;
        m["action"] = action;
        m["actionKind"] = actionKind;
        // A tap chooses only an idle, usable option; everything else goes through the button.
        m["tappable"] = !isSelected && !st.busy && st.status == Status::Idle &&
                        (local ? st.installed : st.hasApiKey == true);
        out << m;
    }
    return out;
}
