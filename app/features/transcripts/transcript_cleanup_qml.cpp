/*
 * Puts the clean-up controller and the clean-up service behind one object that views can bind to.
 * Values are read live from whichever of the two is currently bound, and user actions are passed
 * on to the controller. Signals from both are funnelled into a single `changed`, after which a
 * listener reads again whatever it needs. `rebind` swaps the pair when the sources report a
 * change; with either one absent, getters return neutral defaults and actions do nothing.
 */
#include "features/transcripts/transcript_cleanup_qml.h"

#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"

#include <QVariantMap>

TranscriptCleanupState::TranscriptCleanupState(QObject *parent) : TranscriptCleanupState(namedSources(), parent) {}

// `sources` is held by reference and must outlive this object. The first `rebind` picks up a
// controller or service that already exists, for which no later `sourcesChanged` need arrive.
TranscriptCleanupState::TranscriptCleanupState(TranscriptCleanupSources &sources, QObject *parent)
    : QObject(parent), sources_(sources) {
    connect(&sources_, &TranscriptCleanupSources::sourcesChanged, this, &TranscriptCleanupState::rebind);
    rebind();
}

void TranscriptCleanupState::rebind() {
    auto *controller = sources_.controller();
    auto *service = sources_.service();
    // An unchanged pair is skipped, with one exception: if both are null while old connections are
    // still listed, the method runs on to clear the list and announce the loss.
    if (controller == controller_ && service == service_ && (controller || service || bindings_.isEmpty())) return;
    // Without this, a replaced but still living object would keep raising `changed`, and an object
    // kept across the swap would raise it twice per signal.
    for (const auto &c : std::as_const(bindings_)) disconnect(c);
    bindings_.clear();
    controller_ = controller;
    service_ = service;
    if (controller_) {
        using C = TranscriptCleanerController;
        // The braced list compiles only while these signals share one signature; one with
        // different parameters needs its own `connect`.
        for (auto signal : {&C::isCleaningChanged, &C::progressDialogOpenChanged, &C::cleanAgainQuestionOpenChanged,
                            &C::lastPreviewTextChanged, &C::translationLanguageChanged})
            bindings_ << connect(controller_, signal, this, &TranscriptCleanupState::changed);
        bindings_ << connect(controller_, &QObject::destroyed, this, &TranscriptCleanupState::changed);
    }
    if (service_) {
        bindings_ << connect(service_, &TranscriptCleanerService::progressChanged, this, &TranscriptCleanupState::changed);
        bindings_ << connect(service_, &TranscriptCleanerService::partsChanged, this, &TranscriptCleanupState::changed);
        bindings_ << connect(service_, &QObject::destroyed, this, &TranscriptCleanupState::changed);
    }
    // Emitted once, after both pointers are set, so listeners never read a half-swapped pair.
    emit changed();
}

void TranscriptCleanupState::setSession(const QVariantMap &session) {
    if (session == session_) return;
    session_ = session;
    emit changed();
}

// Only the identifiers present in the session are converted, which avoids turning a whole
// transcript into JSON on each read. An empty session gives false even while a job runs.
bool TranscriptCleanupState::cleaningSession() const {
    if (!controller_ || !controller_->isCleaning() || session_.isEmpty()) return false;
    nlohmann::ordered_json ids = nlohmann::ordered_json::object();
    for (const char *key : {"id", "firestore_id"})
        if (const auto it = session_.constFind(QString::fromLatin1(key)); it != session_.cend()) ids[key] = JsonVariant::fromVariant(*it);
    return controller_->isCleaningSession(ids);
}

bool TranscriptCleanupState::isCleaning() const { return controller_ && controller_->isCleaning(); }
bool TranscriptCleanupState::progressDialogOpen() const { return controller_ && controller_->progressDialogOpen(); }
bool TranscriptCleanupState::cleanAgainQuestionOpen() const { return controller_ && controller_->cleanAgainQuestionOpen(); }
QString TranscriptCleanupState::previewText() const { return controller_ ? controller_->lastPreviewText() : QString(); }
double TranscriptCleanupState::progress() const { return service_ ? service_->progress() : 0.0; }
int TranscriptCleanupState::currentPart() const { return service_ ? service_->currentPart() : 0; }
int TranscriptCleanupState::totalParts() const { return service_ ? service_->totalParts() : 0; }

QString TranscriptCleanupState::translationLanguage() const {
    return controller_ ? controller_->translationLanguageText() : QString();
}

// With no controller the choice is dropped, not kept for one bound later.
void TranscriptCleanupState::setTranslationLanguage(const QString &code) {
    if (controller_) controller_->setTranslationLanguageText(code);
}

QVariantList TranscriptCleanupState::translationChoices() const {
    QVariantList choices{QVariantMap{{QStringLiteral("value"), QString()},
                                     {QStringLiteral("label"), LocalizationManager::currentOrEnglish().doNotTranslateTranscript()}}};
    for (const LanguageEntry &language : language_tables::appLanguages())
        choices << QVariantMap{{QStringLiteral("value"), language.code},
                               {QStringLiteral("label"), language_tables::labelledName(language)}};
    return choices;
}

void TranscriptCleanupState::cancel() {
    if (controller_) controller_->cancelCleanup();
}
void TranscriptCleanupState::runInBackground() {
    if (controller_) controller_->runInBackground();
}
void TranscriptCleanupState::showProgress() {
    if (controller_) controller_->showProgress();
}
void TranscriptCleanupState::answerCleanAgain(bool cleanAgain) {
    if (controller_) controller_->answerCleanAgain(cleanAgain);
}
