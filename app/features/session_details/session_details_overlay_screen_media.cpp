// The overlay's media tabs: what the Highlights, Notes and Transcript tabs are handed, the live
// transcript's text, the transcript disclaimer, the stored transcript's clean-up request, and the
// audio bar: whether the recording can be played (a file moved to another audio folder is found
// and its new path stored), its iCloud download and its deletion, and the room the content keeps
// free under the floating bar.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/config/platform_init.h"
#include "core/files/path_service.h"
#include "core/session/session_helpers.h"
#include "core/transcript/stored_transcript_segments.h"
#include "features/history/ports.h"
#include "features/recordings/ports.h"
#include "features/session_details/session_highlights_model.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/toast_service.h"

#include <QColor>
#include <QFileInfo>

#include <array>

using session_details::textAt;
using session_helpers::field;

namespace {

using Json = nlohmann::ordered_json;

// A missing text becomes an invalid QVariant, which QML sees as undefined. The getters that return
// fromValue(nullptr) give null instead.
QVariant textOrNull(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

// No stored segments gives an empty optional, which is not the same as a stored list that decodes
// to no turns.
std::optional<TranscriptTurnList> storedTurnsOf(const Json &session) {
    const auto segments = session_record::recordOf(session).transcriptSegments;
    if (!segments) return std::nullopt;
    return decodeStoredTranscriptSegments(*segments);
}

// Speaker ids count from zero and labels from one: id 0 without a name reads "Speaker 1". A name
// made only of spaces counts as missing.
QString speakerLabel(const TranscriptTurn &turn) {
    return turn.speakerName.trimmed().isEmpty() ? QStringLiteral("Speaker %1").arg(turn.speakerId + 1) : turn.speakerName;
}

// Line breaks kept in escaped rich text.
QString escaped(const QString &text) { return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")); }

}  // namespace

// These connections turn a few inner signals into the ones the media tabs listen to. They are made
// in the constructor, after detailsController_ exists.
void SessionDetailsOverlayScreen::setupMediaListeners() {
    iCloudAudioGate_ = PlatformInit::isICloudAudioSupported();
    // Notes, transcript and audio values are all worked out from sessionData_, so one new version
    // of it has to announce the three.
    connect(this, &SessionDetailsOverlayScreen::sessionDataChanged, this, [this] {
        emit notesTabInputsChanged();
        emit liveTranscriptTextChanged();
        emit audioChanged();
    });
    connect(detailsController_, &SessionDetailsController::sessionStateChanged, this, [this] {
        emit liveTranscriptTextChanged();
        emit notesTabInputsChanged();
    });
    // The clearance under the audio bar depends on the selected tab, so a change of tab has to
    // announce audio as well.
    connect(this, &SessionDetailsOverlayScreen::tabsChanged, this, &SessionDetailsOverlayScreen::audioChanged);
    connect(this, &SessionDetailsOverlayScreen::layoutChanged, this, [this] {
        emit audioChanged();
        emit notesTabInputsChanged();
    });
}

// Built on first use. The model reads sessionData_ through a callback on each refresh and so needs
// no copy of its own to be kept up to date.
SessionHighlightsModel *SessionDetailsOverlayScreen::highlightsModel() {
    if (!highlightsModel_) {
        highlightsModel_ = new SessionHighlightsModel(
            sources_.data(), [this]() -> const Json & { return sessionData_; }, [this](const QString &text) { copyWithToast(text); }, this);
        connect(this, &SessionDetailsOverlayScreen::sessionDataChanged, highlightsModel_, &SessionHighlightsModel::refresh);
        // The connection covers later changes only, so the data already shown is loaded once here.
        highlightsModel_->refresh();
    }
    return highlightsModel_;
}

// The three playback objects are made together, and playbackOwner_ alone tells whether that has
// happened. Call this before using any of them.
void SessionDetailsOverlayScreen::ensurePlaybackOwners() {
    if (playbackOwner_) return;
    speakerPlayback_ = recordings::makeSpeakerTurnPlayback(this);
    playbackOwner_ = recordings::appPlayback().createOwner();
    playbackOwnerHandle_ = recordings::makePlaybackOwnerHandle(playbackOwner_, this);
}

QObject *SessionDetailsOverlayScreen::audioPlaybackOwnerHandle() {
    ensurePlaybackOwners();
    return playbackOwnerHandle_;
}

QObject *SessionDetailsOverlayScreen::speakerPlaybackObject() {
    ensurePlaybackOwners();
    return speakerPlayback_;
}

// Built on first use, after which it follows the session through two signals. The callbacks given
// to it hold a guarded pointer, because a speaker edit can be asked for or still be running when
// the overlay is gone.
StoredTranscriptView *SessionDetailsOverlayScreen::storedTranscriptModel() {
    if (storedTranscript_) return storedTranscript_;
    QPointer self(this);
    // This has to come before speakerPlayback_ is copied into the host below, or the view would
    // get a null player.
    ensurePlaybackOwners();
    StoredTranscriptView::Host host;
    host.updateSpeakerMap = [self](SpeakerMapUpdate update) -> QCoro::Task<SessionSpeakerMap> {
        // Throwing tells the waiting view that the edit was not made; returning an empty map would
        // look like a result.
        if (!self) throw std::runtime_error("The session details are closed");
        return self->writeSpeakerMap(std::move(update));
    };
    host.renameSpeaker = [self](qint64 label, QString name, SpeakerLabelSet labels) -> QCoro::Task<SessionSpeakerMap> {
        if (!self) throw std::runtime_error("The session details are closed");
        // The clock gives milliseconds and the rename wants microseconds, so 1500 ms becomes
        // 1500000 µs and the last three digits are always zero.
        const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
            SpeakerMapTime(std::chrono::milliseconds(Clock::instance().now().toMSecsSinceEpoch())));
        return self->writeSpeakerMap(SpeakerMapUpdate::userRename(label, std::move(name), now, std::move(labels)));
    };
    host.playback = &recordings::appPlayback();
    host.playbackOwner = [self]() { return self ? self->playbackOwner_ : nullptr; };
    host.speakerPlayback = speakerPlayback_;
    storedTranscript_ = transcripts::makeStoredTranscriptView(std::move(host), this);
    connect(this, &SessionDetailsOverlayScreen::sessionDataChanged, storedTranscript_, [this] { updateStoredTranscriptInputs(); });
    // A check of the recording can finish without new session data, and the view must then learn
    // whether there is a file to play.
    connect(this, &SessionDetailsOverlayScreen::audioChanged, storedTranscript_, [this] { updateStoredTranscriptInputs(); });
    updateStoredTranscriptInputs();
    return storedTranscript_;
}

QObject *SessionDetailsOverlayScreen::storedTranscriptObject() { return storedTranscriptModel(); }

// The whole set of inputs is built anew each time, so the view never mixes values of two versions
// of the session.
void SessionDetailsOverlayScreen::updateStoredTranscriptInputs() {
    if (!storedTranscript_) return;
    StoredTranscriptView::Inputs inputs;
    inputs.session = sessionData_;
    inputs.transcriptText = completedTranscript();
    inputs.readOnly = isSharedNotOwned();
    // The path is handed over only once the file is known to be playable. While the check is
    // running the view gets an empty one.
    inputs.audioFilePath = audioAvailable() ? audioFilePathText() : QString();
    inputs.signedInUid = currentUserId().value_or(QString());
    storedTranscript_->setInputs(std::move(inputs));
}

// Stores a speaker change and, if the overlay still shows that session, puts the resulting map on
// screen. The caller gets the stored map either way; a missing source or id is thrown as an error.
QCoro::Task<SessionSpeakerMap> SessionDetailsOverlayScreen::writeSpeakerMap(SpeakerMapUpdate update) {
    QPointer self(this);
    QPointer<SessionDetailsSources> sources = sources_;
    if (!sources) throw std::runtime_error("Session history is not available");
    const SessionRecord session = session_record::recordOf(sessionData_);
    // The local id goes first and the cloud id is used only when there is none. An empty cloud id
    // counts as missing, so such a session cannot be written.
    Json identifier = session.localId ? Json(*session.localId) : Json();
    if (identifier.is_null()) {
        if (const auto cloud = session.firestoreId; cloud && !cloud->isEmpty()) identifier = cloud->toStdString();
        else throw std::runtime_error("The session has no id");
    }
    // Session and account are noted before the wait, so that the answer can be compared with what
    // is shown afterwards.
    const std::optional<QString> key = session_details::sessionCacheKey(sessionData_);
    const std::optional<QString> uid = currentUserId();
    const SessionSpeakerMap map = co_await sources->applySpeakerMapUpdate(identifier, std::move(update));
    // Written into the shown copy only while the same session is shown for the same account.
    if (self && !isDisposed_ && session_details::sessionCacheKey(sessionData_) == key && currentUserId() == uid) {
        sessionData_["speaker_map"] = map.toJsonString();
        // After a direct write to sessionData_ the cached copies are out of date. They have to go
        // before the signal, or its listeners would read the old map.
        forgetShownCopies();
        emit sessionDataChanged();
    }
    co_return map;
}

void SessionDetailsOverlayScreen::copyWithToast(const QString &text) {
    copyText(text);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
}

QVariantMap SessionDetailsOverlayScreen::shownSession() const {
    // The conversion of the whole map is done once and kept until the copies are dropped, since a
    // view may read this property many times.
    if (!shownSession_) shownSession_ = JsonVariant::toVariant(sessionData_).toMap();
    return *shownSession_;
}

QString SessionDetailsOverlayScreen::audioTitle() const {
    return shownRecord().title;
}

QVariant SessionDetailsOverlayScreen::audioDate() const {
    const QString date = shownRecord().date;
    return date.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(date);
}

// The numeric local id is preferred, then the id as text, then null, so a reader must be ready for
// all three.
QVariant SessionDetailsOverlayScreen::shownLocalId() const {
    const SessionRecord &session = shownRecord();
    if (session.localId) return QVariant(*session.localId);
    return session.idText ? QVariant(*session.idText) : QVariant::fromValue(nullptr);
}

QString SessionDetailsOverlayScreen::shownCloudId() const {
    return session_record::cloudIdOf(sessionData_).value_or(QString());
}

QString SessionDetailsOverlayScreen::shownTranscriptSegments() const {
    return shownRecord().transcriptSegmentsText.value_or(QString());
}

QVariant SessionDetailsOverlayScreen::shownSpeakerMap() const {
    const std::optional<Json> map = shownRecord().speakerMapAsStored;
    return map ? JsonVariant::toVariant(*map) : QVariant::fromValue(nullptr);
}

// ---------------------------------------------------------------- notes

QVariantMap SessionDetailsOverlayScreen::notesTabInputs() const {
    const bool sharedNotOwned = isSharedNotOwned();
    // Two notions of live meet here: the key liveHere reports inputs_.isActive, while this local
    // value feeds the keys live and notLiveHere.
    const bool liveHere = isEffectivelyCurrentSession();
    const SessionRecord &session = shownRecord();
    const std::optional<QString> owner = session.ownerId;
    return {{QStringLiteral("liveHere"), inputs_.isActive},
            {QStringLiteral("savingAllowed"), true},
            {QStringLiteral("cloudId"), sharedNotOwned ? QVariant() : textOrNull(session.firestoreId)},
            {QStringLiteral("ownerId"), textOrNull(owner)},
            {QStringLiteral("editable"), !sharedNotOwned},
            {QStringLiteral("live"), liveHere || isRemoteActiveSession()},
            {QStringLiteral("notLiveHere"), !liveHere},
            {QStringLiteral("mobileLayout"), layoutTypeForWidth(windowWidth_) == LayoutType::Mobile},
            {QStringLiteral("filesOpenRequests"), notesFilesOpenRequests_}};
}

void SessionDetailsOverlayScreen::openNotesFiles() {
    selectNotesTab();
    // A counter and not a flag: the second request changes the value again, so the tab can notice
    // it even if the first was never reset.
    ++notesFilesOpenRequests_;
    emit notesTabInputsChanged();
    emit notesFilesOpenRequested();
}

// Keeps the shown map in step with the notes without raising sessionDataChanged, so the tabs are
// not told to refresh for it.
void SessionDetailsOverlayScreen::mirrorSessionNotes(const QString &notes) {
    if (isDisposed_ || !sessionData_.is_object()) return;
    sessionData_["session_notes"] = notes.toStdString();
    forgetShownCopies();
}

// ---------------------------------------------------------------- transcript

QString SessionDetailsOverlayScreen::completedTranscript() const { return session_details::completedTranscriptFromSession(sessionData_); }

QVariantList SessionDetailsOverlayScreen::storedTranscriptTurns() const {
    QVariantList turns;
    const auto stored = storedTurnsOf(sessionData_);
    if (!stored) return turns;
    for (const TranscriptTurn &turn : *stored) {
        // Gap entries mark timing and carry no speech, so they are not listed.
        if (turn.isTimingGap) continue;
        // A negative speaker id means that no speaker is known, and the label stays empty instead
        // of reading "Speaker 0".
        turns.push_back(QVariantMap{{QStringLiteral("speaker"), turn.speakerId >= 0 ? speakerLabel(turn) : QString()},
                                    {QStringLiteral("speakerId"), turn.speakerId},
                                    {QStringLiteral("text"), turn.text}});
    }
    return turns;
}

bool SessionDetailsOverlayScreen::transcriptEditAvailable() const { return !isThisSessionProcessingInBackground(); }

// An edit has to be stored under some id, so a session with neither a local nor a cloud one cannot
// be edited, even by its owner.
bool SessionDetailsOverlayScreen::speakerEditsAvailable() const {
    return !isSharedNotOwned() && (session_record::idTextOf(sessionData_) || session_record::cloudIdOf(sessionData_));
}

QString SessionDetailsOverlayScreen::liveSpeakerColor(qint64 speakerId) {
    static constexpr std::array<const char *, 6> kColors{"#3D6E8F", "#5C7F5A", "#B4652A", "#6B5B8A", "#A34D43", "#3F7F7A"};
    // The remainder keeps the sign of its left side in C++, so 6 is added before the second one:
    // -1 gives -1, then 5, then index 5, while 7 simply gives 1. The result is always within the
    // six colours.
    const qint64 index = ((speakerId % 6) + 6) % 6;
    return QString::fromLatin1(kColors[std::size_t(index)]);
}

// Builds the live text in one of two forms: stored turns with coloured speaker names, or the
// controller's plain transcript. In both, the words still being recognised are added faded at the
// end. All text passes through escaped, since the result is read as markup.
QString SessionDetailsOverlayScreen::liveTranscriptHtml() const {
    const SessionState &state = *detailsController_->sessionState();
    // This device's engine hands over no speaker turns on this build; a session followed from
    // another device shows the turns it stored.
    const bool thisDevice = inputs_.isActive && sources_ && sources_->isSessionActive();
    const auto turns = thisDevice ? std::nullopt : storedTurnsOf(sessionData_);
    QColor fade = liveTextColor_;
    fade.setAlphaF(0.6f);
    auto fadedText = [&fade](const QString &text) {
        return QStringLiteral("<span style=\"color:%1\">").arg(fade.name(QColor::HexArgb)) + escaped(text) + QStringLiteral("</span>");
    };
    QString html;
    // A stored list with no turns falls through to the plain transcript, so the tab does not go
    // blank.
    if (turns && !turns->isEmpty()) {
        bool first = true;
        for (const TranscriptTurn &turn : *turns) {
            if (!first) html += QStringLiteral("<br><br>");
            first = false;
            if (turn.speakerId >= 0)
                html += QStringLiteral("<b style=\"color:%1\">").arg(liveSpeakerColor(turn.speakerId)) + escaped(speakerLabel(turn)) +
                        QStringLiteral(":</b><br>");
            html += escaped(turn.text);
        }
        // In this form a pause leaves the unfinished words out.
        if (!state.isPaused && !state.tempTranscript.isEmpty()) html += QStringLiteral("<br><br>") + fadedText(state.tempTranscript);
        return html;
    }
    // In the plain form a pause shows the unfinished words like the rest, without fading. Trimming
    // removes the joining space when one side is empty: "hello" with nothing after it stays
    // "hello".
    if (state.isPaused) return escaped((state.transcript + u' ' + state.tempTranscript).trimmed());
    html = escaped(state.transcript);
    if (!state.tempTranscript.isEmpty()) {
        // The space separates settled from unfinished text and is left out when there is nothing
        // before it.
        if (!state.transcript.isEmpty()) html += u' ';
        html += fadedText(state.tempTranscript);
    }
    return html;
}

void SessionDetailsOverlayScreen::setLiveTextColor(const QColor &color) {
    if (color == liveTextColor_) return;
    liveTextColor_ = color;
    emit liveTranscriptTextChanged();
}

void SessionDetailsOverlayScreen::copyLiveTranscript() {
    const QString text = detailsController_->getCurrentTranscript();
    // With nothing to copy, the clipboard keeps its content and no success message appears.
    if (text.isEmpty()) return;
    copyWithToast(text);
}

void SessionDetailsOverlayScreen::dismissTranscriptDisclaimer() {
    // The choice is stored first. If that fails the disclaimer stays, so the screen does not
    // promise something the next start would undo.
    if (!PreferencesStore::instance().setBool(QStringLiteral("show_transcript_disclaimer"), false)) {
        logger().w(QStringLiteral("Error saving disclaimer preference"));
        return;
    }
    transcriptFollow_.setShowDisclaimer(false);
    emit transcriptScrollChanged();
}

// Only decides what happens next: an explanation if the session may not be cleaned, the progress
// of a clean-up already running, or else the question to the user. The work starts in
// confirmTranscriptCleanup.
void SessionDetailsOverlayScreen::requestTranscriptCleanup() {
    if (!sources_) return;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (!sources_->canCleanTranscript(sessionData_, isSharedNotOwned())) {
        (void)ToastService::showInfo(t.info(), ToastService::described(t.cleanTranscriptDisabledRemoteOrigin()));
        return;
    }
    if (sources_->isCleaningTranscript()) {
        sources_->showCleanupProgress();
        return;
    }
    emit cleanupDisclaimerRequested();
}

void SessionDetailsOverlayScreen::confirmTranscriptCleanup() {
    fireAndForget(startTranscriptCleanup(), QStringLiteral("Unable clean up transcript"));
}

// Takes the ids from the shown session, asks the sources for the clean-up and lets a callback
// bring in the text. Having no usable id and failing on the way both end in the same warning.
QCoro::Task<void> SessionDetailsOverlayScreen::startTranscriptCleanup() {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const SessionRecord session = session_record::recordOf(sessionData_);
    const QString idText = session.idText.value_or(QString());
    const QString cloudIdText = session.firestoreId.value_or(QString());
    std::optional<qint64> localId;
    if (!idText.isEmpty()) {
        bool ok = false;
        const qint64 parsed = idText.trimmed().toLongLong(&ok);
        // Only text that is wholly a number gives a local id: " 42 " becomes 42, while "abc"
        // leaves it empty and the cloud id has to serve.
        if (ok) localId = parsed;
    }
    std::optional<QString> cloud = cloudIdText.isEmpty() ? std::nullopt : std::optional<QString>(cloudIdText);
    // The word "null" in any case, as left by a missing value turned into text, counts as no cloud
    // id.
    if (cloud && cloud->trimmed().compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0) cloud.reset();
    const auto refuse = [&t] {
        ToastService::showWarning(t.unableToCleanTranscriptTitle(), ToastService::described(t.cleanTranscriptOriginalDeviceWarning()));
    };
    if (!localId && !cloud) {
        logger().w(QStringLiteral("Unable to resolve session identifiers for cleanup: ") + idText + QStringLiteral(" / ") + cloudIdText);
        refuse();
        co_return;
    }
    if (!sources_) co_return;
    // The cleaned text lands only on the session it was started for.
    auto onCleaned = [self, id = session.idText, cloudId = session.firestoreId](const QString &cleaned, const std::optional<QString> &segments) {
        // The ids were captured when the clean-up began. If another session is shown by now, its
        // transcript is left untouched.
        if (!self || self->isDisposed_ || !session_details::matchesSessionIdentity(&self->sessionData_, id, cloudId)) return;
        Json copy = self->sessionData_;
        copy["cleaned_transcript"] = cleaned.toStdString();
        // Without new segments those already in the map stay.
        if (segments) copy["cleaned_transcript_segments"] = segments->toStdString();
        self->updateSessionData(std::move(copy));
    };
    try {
        // A session known only by its cloud id is passed with -1 in place of the local one.
        co_await sources_->cleanTranscript(localId.value_or(-1), cloud, std::move(onCleaned));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Unable clean up transcript"), LogError(e));
        if (self) refuse();
    }
}

// ---------------------------------------------------------------- audio bar

std::optional<QString> SessionDetailsOverlayScreen::audioFilePath() const { return shownRecord().storedAudioFilePath; }

// There are three states: playable, not playable, and empty while unknown. The signal goes out
// only when the state changes.
void SessionDetailsOverlayScreen::setAudioAvailable(std::optional<bool> available) {
    if (audioAvailable_ == available) return;
    audioAvailable_ = available;
    emit audioChanged();
}

// Checks each version of the session once, which allows it to be called freely. To force another
// check for the same version, set audioCheckRevision_ to -1, as the download and the deletion do.
void SessionDetailsOverlayScreen::checkAudioAvailability() {
    if (isDisposed_ || audioCheckRevision_ == sessionDataRevision_) return;
    audioCheckRevision_ = sessionDataRevision_;
    // The number tells overlapping checks apart: when check 2 starts before check 1 has ended, the
    // answer of check 1 is dropped.
    const int generation = ++audioCheckGeneration_;
    // Without a stored recording (most sessions), and while the session runs here, the answer is
    // known at once: passing through "unknown" would redraw the header and the bar twice for nothing
    // on every new version of the session.
    const std::optional<QString> stored = audioFilePath();
    if (!stored || stored->isEmpty() || inputs_.isActive) {
        setAudioAvailable(false);
        return;
    }
    setAudioAvailable(std::nullopt);
    fireAndForget(
        [self = QPointer(this), generation]() -> QCoro::Task<void> {
            const bool available = co_await self->hasAudioRecording();
            // Only the latest check is kept.
            if (!self || self->isDisposed_ || generation != self->audioCheckGeneration_) co_return;
            self->setAudioAvailable(available);
        },
        QStringLiteral("Error checking audio file existence"));
}

// Answers whether the recording can be played, and on the way corrects the path in the shown map
// if the file was found elsewhere. Any exception is logged and counts as no recording.
QCoro::Task<bool> SessionDetailsOverlayScreen::hasAudioRecording() {
    QPointer self(this);
    try {
        const std::optional<QString> stored = audioFilePath();
        // A running session has no player.
        if (!stored || stored->isEmpty() || inputs_.isActive) co_return false;
        // The stored path may point to a folder the file has left, so the path service looks for
        // where it is now.
        const std::optional<QString> resolved = PathService::instance().resolveAudioFilePath(*stored);
        if (!resolved) {
            logger().i(QStringLiteral("No audio file found with any supported extension"));
            co_return false;
        }
        if (!AudioFormatSupport::isPlayableFile(*resolved)) {
            logger().i(QStringLiteral("Audio file has unsupported format for playback: ") + QFileInfo(*resolved).suffix().toLower());
            co_return false;
        }
        if (sessionData_.is_object()) {
            // Written without a signal; the caller announces the audio once the answer is set.
            sessionData_["audio_file_path"] = resolved->toStdString();
            forgetShownCopies();
        }
        // An unchanged path needs no write. Only a file found at another place has its new path
        // stored, so that the search is not needed again.
        if (*resolved != *stored) {
            logger().i(QStringLiteral("Audio path migrated: ") + QFileInfo(*stored).fileName() +
                       QStringLiteral(" moved from old container to ") + *resolved);
            const std::optional<Json> identifier = session_details::resolveSessionIdentifierForUpdate(sessionData_);
            // A session shared by someone else is playable here, but its stored record is not
            // changed.
            if (identifier && !isSharedNotOwned() && sources_) {
                // A failed write is only logged, because the file has been found and can be played
                // all the same. The overlay is not touched after this wait, so it may be gone by
                // then.
                try {
                    co_await sources_->persistAudioFilePath(*identifier, *resolved);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("Failed to persist migrated audio path to DB: ") + QString::fromUtf8(e.what()));
                }
            }
        }
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error checking audio file existence"), LogError(e));
        co_return false;
    }
}

bool SessionDetailsOverlayScreen::showsICloudAudioBar() const {
    // A playable local file comes first; the offer to download is for recordings that are not at
    // hand.
    if (audioAvailable() && !audioFilePathText().isEmpty()) return false;
    // Before the first load has filled sessionData_, the opener's map already tells whether there
    // is a copy in iCloud.
    const SessionRecord source = sessionData_.empty() ? session_record::recordOf(inputs_.session) : shownRecord();
    return iCloudAudioGate_ && source.icloudAudioFlagged && !source.icloudAudioKey.isEmpty();
}

double SessionDetailsOverlayScreen::iCloudAudioSizeBytes() const {
    return sessionData_.empty() ? session_record::recordOf(inputs_.session).icloudAudioSizeBytes : shownRecord().icloudAudioSizeBytes;
}

void SessionDetailsOverlayScreen::downloadICloudAudio() {
    const QString key = session_record::recordOf(sessionData_.empty() ? inputs_.session : sessionData_).icloudAudioKey;
    // A second tap during a download is ignored, as the flag stays set until the first one ends.
    if (key.isEmpty() || iCloudDownloadInProgress_) return;
    fireAndForget(downloadICloudAudio(key), QStringLiteral("Error downloading recording from iCloud"));
}

// The key is taken by value because the coroutine outlives the caller's local variable. An empty
// path from the sources means that the download failed, and an exception is passed on after the
// flag is cleared.
QCoro::Task<void> SessionDetailsOverlayScreen::downloadICloudAudio(QString key) {
    QPointer self(this);
    const std::optional<QString> cloudId = session_record::cloudIdOf(inputs_.session);
    if (!cloudId || !sources_) co_return;
    iCloudDownloadInProgress_ = true;
    emit audioChanged();
    std::optional<QString> path;
    try {
        path = co_await sources_->downloadICloudAudio(*cloudId, key);
    } catch (...) {
        if (self) {
            // Cleared before the exception goes on, or the bar would stay busy and refuse another
            // try.
            self->iCloudDownloadInProgress_ = false;
            emit self->audioChanged();
        }
        throw;
    }
    if (!self) co_return;
    if (path && !isDisposed_) {
        if (!sessionData_.empty()) {
            Json copy = sessionData_;
            copy["audio_file_path"] = path->toStdString();
            updateSessionData(std::move(copy));
        }
        // Together with the reset below this makes the next check run even if this version was
        // checked before, when the file was not there yet.
        audioCheckRevision_ = -1;
        audioAvailable_.reset();
    } else if (!isDisposed_) {
        (void)ToastService::showError(LocalizationManager::currentOrEnglish().iCloudDownloadFailedHelp());
    }
    iCloudDownloadInProgress_ = false;
    emit audioChanged();
}

void SessionDetailsOverlayScreen::deleteAudio() { fireAndForget(handleAudioDeletion(), QStringLiteral("Error deleting audio")); }

// Deletes the recording and then takes it off the screen. While the overlay exists, each way out
// goes through finish, so the progress state cannot stay set.
QCoro::Task<void> SessionDetailsOverlayScreen::handleAudioDeletion() {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    audioDeletionInProgress_ = true;
    emit audioChanged();
    const auto finish = [self](bool succeeded) {
        // This may be called after a wait, when the overlay is already gone.
        if (!self) return;
        self->audioDeletionInProgress_ = false;
        emit self->audioChanged();
        emit self->audioDeletionFinished(succeeded);
    };
    const SessionRecord session = session_record::recordOf(sessionData_);
    // The deletion goes by the local id, so a session that has only a cloud id ends with the error
    // message.
    const std::optional<qint64> id = session.localId;
    const std::optional<QString> account = currentUserId();
    if (!id || !sources_) {
        finish(false);
        (void)ToastService::showError(t.error(), ToastService::described(t.sessionDetailsSessionIdNotFound()));
        co_return;
    }
    try {
        if (inputs_.isActive)
            co_await sources_->deleteAudioForCurrentSession();
        else
            co_await sources_->deleteAudioForSession(*id);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting audio"), LogError(e));
        finish(false);
        (void)ToastService::showError(t.error(), ToastService::described(t.failedToDeleteAudio()));
        co_return;
    }
    if (!self) co_return;
    // After a sign-out or a switch of account the screen is another account's: it is left alone.
    if (currentUserId() != account) {
        logger().i(QStringLiteral("Audio deleted after the account changed; the screen stays as it is"));
        // Reported as a success because the recording really was deleted; only the map and the
        // message are left out.
        finish(true);
        co_return;
    }
    // The shown map loses its recording only while it still shows that session.
    if (session_details::matchesSessionIdentity(&sessionData_, std::optional<QString>(QString::number(*id)), session.firestoreId)) {
        Json copy = sessionData_;
        // The path is set to null and the key kept, so the map says that there is no recording.
        copy["audio_file_path"] = nullptr;
        updateSessionData(std::move(copy));
        // The earlier answer was for a file that no longer exists, so the check must run afresh.
        audioCheckRevision_ = -1;
        audioAvailable_.reset();
    }
    finish(true);
    ToastService::showSuccess(t.success(), ToastService::described(t.audioDeleted()));
}

bool SessionDetailsOverlayScreen::showAudioClearance() const {
    // Room is kept at desktop index 0, and elsewhere only when the chat card shows the transcript
    // tab: index 2 without the card gives false even if there is audio.
    if (tabs_.desktopIndex() != 0 && (!isDesktopChatCard() || !isTranscriptTabSelected())) return false;
    return audioAvailable() || showsICloudAudioBar();
}

bool SessionDetailsOverlayScreen::showTranscriptAudioClearance() const {
    // With the card and the transcript tab given, the tab test inside showAudioClearance is
    // already met, so what remains is whether there is an audio bar at all.
    return isDesktopChatCard() && isTranscriptTabSelected() && showAudioClearance();
}
