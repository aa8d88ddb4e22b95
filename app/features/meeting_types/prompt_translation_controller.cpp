/*
 * Keeps translated names, goals and prompts of session types in memory per language. Changes of
 * language or session type pass a throttle and start coroutines that join an update already
 * running under the same key, or else read the cache and, on a miss, ask the model, parse the
 * answer, save it and publish it. Publishing fills the maps and then raises translationVersion_,
 * which tells readers to fetch again. Waits can outlast the controller, so coroutines hold a
 * QPointer to it and test that before touching members again. English is the source language and
 * is never translated.
 */
#include "features/meeting_types/prompt_translation_controller.h"

#include "features/meeting_types/prompt_translation_service.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

const QString kEnglish = QStringLiteral("en");

// For "de" the list key is "meeting_types_de"; a type key puts the type id first, as in
// "business_meetings_de". They index separate in-flight maps, so the two kinds cannot collide.
QString listKey(const QString &language) { return "meeting_types_" + language; }
QString typeKey(const QString &typeId, const QString &language) { return typeId + "_" + language; }

// Completes `event` and forgets it under `key` (forgotten first, so that a waiter that starts
// another update at once registers a new one).
void finish(QHash<QString, std::shared_ptr<AsyncEvent>> &inFlight, const QString &key, const std::shared_ptr<AsyncEvent> &event) {
    // The comparison protects a newer update: if the map was cleared and another event registered
    // under this key meanwhile, that one stays, and only the caller's own event is completed.
    if (inFlight.value(key) == event) inFlight.remove(key);
    event->set();
}

}  // namespace

PromptTranslationController::PromptTranslationController(PromptTranslationService *service, std::shared_ptr<Sources> sources,
                                                         QObject *parent)
    : QObject(parent), service_(service), sources_(std::move(sources)) {
    // Only the sources are mandatory at construction. A null service is accepted and raises an
    // error later, when an update needs it.
    if (!sources_) throw std::invalid_argument("PromptTranslationController needs its sources");
}

void PromptTranslationController::bumpVersion() {
    // Counted up before the signal, so a listener that reads the version in its handler sees the
    // new number.
    ++translationVersion_;
    emit translationVersionChanged();
}

QCoro::Task<QString> PromptTranslationController::translateV3(QString userMessage, QString systemMessage) {
    try {
        // ModelRequest takes the system message before the user message, the reverse of this
        // method's parameters. Both are strings, so a swap would still compile.
        QCoro::Task<QString> asking = sources_->translate(QString::fromLatin1(kIntent), ModelRequest{kMaxOutputTokens, systemMessage, userMessage});
        co_return co_await std::move(asking);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error translating via selected LLM"), LogError(e));
        // Rethrown after logging so that the calling update stops before parsing or saving and can
        // run its own cleanup.
        throw;
    }
}

QCoro::Task<void> PromptTranslationController::checkAndUpdateMeetingTypeTranslations(QString language) {
    QPointer self(this);
    if (language == kEnglish) co_return;
    const QString key = listKey(language);
    // Joins a running update of the same language. The local shared pointer keeps the event alive
    // after finish has removed it from the map. A joiner returns normally however the update
    // ended, so it has to look in the maps for a result.
    if (const std::shared_ptr<AsyncEvent> running = listInFlight_.value(key)) {
        co_await *running;
        co_return;
    }
    // Asked after the in-flight check, so a caller that arrives during an update waits for it
    // instead of being turned away by the throttle.
    if (!listThrottle_.shouldExecute(language)) co_return;
    auto done = std::make_shared<AsyncEvent>();
    // There is no wait between the lookup above and this insert, so a second call on the same
    // thread finds the event instead of starting a second update.
    listInFlight_.insert(key, done);
    // An exception is kept rather than passed on at once, because the event must be completed on
    // success and failure alike or joined callers would wait forever.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> updating = updateMeetingTypeTranslations(language);
        co_await std::move(updating);
    } catch (...) {
        failure = std::current_exception();
    }
    // The in-flight map went away with the controller, so only the event itself, held by this
    // coroutine, can still be completed.
    if (!self) {
        done->set();
        co_return;
    }
    if (failure) listThrottle_.reset(language);  // the next call may try again at once
    finish(listInFlight_, key, done);
    if (failure) std::rethrow_exception(failure);
}

// Ends in one of three ways: a cached list is published, a model answer is saved and then
// published, or a failure is logged. Failures derived from std::exception are handled inside.
QCoro::Task<void> PromptTranslationController::updateMeetingTypeTranslations(QString language) {
    QPointer self(this);
    try {
        if (!service_) throw std::runtime_error("The prompt translation service is not registered.");
        QCoro::Task<Json> reading = sources_->library();
        const Json library = co_await std::move(reading);
        if (!self || !service_) co_return;
        // The same hash goes to the cache read and to the save after the model call, which ties
        // the stored list to the library content it was made from.
        const QString hash = PromptTranslationService::calculateListHash(library);
        QCoro::Task<std::optional<QList<MeetingTypeTranslation>>> caching = service_->getListFromCache(language, hash, library);
        std::optional<QList<MeetingTypeTranslation>> cached = co_await std::move(caching);
        if (!self || !service_) co_return;
        // Tests whether the cache gave a list at all, not whether it has entries: an empty cached
        // list is still a hit and spares the model call.
        if (cached) {
            meetingTypeTranslations_.insert(language, *cached);
            bumpVersion();
            logger().i("Translation cache hit (list): lang=" + language + ", " + QString::number(cached->size()) + " types");
            co_return;
        }
        const QString languageName = sources_->englishName(language);
        QCoro::Task<QString> asking =
            translateV3(PromptTranslationService::buildListTranslationRequest(library, languageName),
                        PromptTranslationService::translationSystemPrompt(languageName, language, TranslationRequestKind::List));
        const QString answer = co_await std::move(asking);
        if (!self || !service_) co_return;
        QList<MeetingTypeTranslation> parsed;
        try {
            parsed = PromptTranslationService::parseListTranslationResponse(language, answer, library);
        } catch (const TranslationError &e) {
            // An answer that cannot be parsed is not saved, and a list already in memory for this
            // language stays. Other exceptions reach the outer handler, which removes that list.
            logger().e("list translation parse failed for " + language + ": " + e.message());
            co_return;
        }
        // Saved before it is published, so an exception from the save leads to the handler below
        // and the new list is never shown.
        QCoro::Task<void> saving = service_->saveListToCache(language, hash, parsed);
        co_await std::move(saving);
        if (!self) co_return;
        meetingTypeTranslations_.insert(language, parsed);
        bumpVersion();
        logger().i("Translation saved (list): lang=" + language + ", " + QString::number(parsed.size()) + " types");
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error updating list translations"), LogError(e));
        // Readers then get no list for this language from getTranslationsForLanguage.
        meetingTypeTranslations_.remove(language);
    }
}

QCoro::Task<void> PromptTranslationController::checkAndUpdateTranslations(MeetingType meetingType) {
    QPointer self(this);
    // Read once and used for the key, the cache, the request and the cleanup, so a switch of
    // language during the update cannot mix two languages.
    const QString language = sources_->currentLanguage();
    if (language == kEnglish) co_return;
    // Copied out first, because meetingType is moved into runTypeUpdate while the error handler
    // still needs the id.
    const QString typeId = meetingType.meetingType;
    const QString key = typeKey(typeId, language);
    if (const std::shared_ptr<AsyncEvent> running = typeInFlight_.value(key)) {
        co_await *running;
        co_return;
    }
    try {
        QCoro::Task<void> updating = runTypeUpdate(std::move(meetingType), language, key);
        co_await std::move(updating);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error checking translations"), LogError(e));
        // The language this update began for: the interface may have switched meanwhile.
        auto it = promptTranslations_.find(language);
        if (it != promptTranslations_.end()) it->remove(typeId);
    }
}

QCoro::Task<void> PromptTranslationController::runTypeUpdate(MeetingType meetingType, QString language, QString key) {
    QPointer self(this);
    const QString typeId = meetingType.meetingType;
    // Nothing to translate, so neither cache nor model is asked and no service is needed, but the
    // version still rises.
    if (meetingType.goals.isEmpty()) {
        bumpVersion();
        co_return;
    }
    if (!service_) throw std::runtime_error("The prompt translation service is not registered.");
    const QString hash = PromptTranslationService::calculateTypeHash(meetingType);
    QCoro::Task<std::optional<TypeTranslation>> caching = service_->getTypeFromCache(language, meetingType, hash);
    std::optional<TypeTranslation> cached = co_await std::move(caching);
    if (!self) co_return;
    if (cached) {
        storeType(language, typeId, *cached);
        logger().i("Translation cache hit (type): " + typeId + "/" + language + ", " + QString::number(cached->goals.size()) +
                   " goals, " + QString::number(cached->prompts.size()) + " prompts");
        co_return;
    }
    // Two callers may both have read the cache; only the first to get here asks the model.
    if (const std::shared_ptr<AsyncEvent> running = typeInFlight_.value(key)) {
        co_await *running;
        co_return;
    }
    auto done = std::make_shared<AsyncEvent>();
    // Registered only after the cache read, unlike the list update, so a cache hit never creates
    // an event. From here on every way out has to complete it.
    typeInFlight_.insert(key, done);
    try {
        // Tested again because the cache read was a wait. Throwing inside the try lets the handler
        // below release callers that joined.
        if (!service_) throw std::runtime_error("The prompt translation service is not registered.");
        const QString languageName = sources_->englishName(language);
        QCoro::Task<QString> asking =
            translateV3(PromptTranslationService::buildTypeTranslationRequest(meetingType, languageName),
                        PromptTranslationService::translationSystemPrompt(languageName, language, TranslationRequestKind::Type));
        const QString answer = co_await std::move(asking);
        if (!self || !service_) {
            done->set();
            co_return;
        }
        TypeTranslation parsed;
        try {
            parsed = PromptTranslationService::parseTypeTranslationResponse(language, answer, meetingType);
        } catch (const TranslationError &e) {
            logger().e("type translation parse failed for " + typeId + "/" + language + ": " + e.message());
            // This co_return does not pass through the catch-all below, so the event has to be
            // completed here. Translations already held for the type stay.
            finish(typeInFlight_, key, done);
            co_return;
        }
        QCoro::Task<void> saving = service_->saveTypeToCache(parsed.goals, language, typeId, parsed.prompts, hash);
        co_await std::move(saving);
        if (!self) {
            done->set();
            co_return;
        }
        // Stored before finish completes the event, so callers that waited find the new
        // translations in the maps when they go on.
        storeType(language, typeId, parsed);
        logger().i("Translation saved (type): " + typeId + "/" + language + ", " + QString::number(parsed.goals.size()) +
                   " goals, " + QString::number(parsed.prompts.size()) + " prompts");
        finish(typeInFlight_, key, done);
    } catch (...) {
        // Waiting callers are released without the failure; this caller logs it.
        if (self)
            finish(typeInFlight_, key, done);
        else
            done->set();
        throw;
    }
}

// Writes both maps before the single version bump, so a listener never sees new prompts beside old
// goals. operator[] creates the language's inner map on first use.
void PromptTranslationController::storeType(const QString &language, const QString &typeId, const TypeTranslation &result) {
    promptTranslations_[language].insert(typeId, result.prompts);
    goalTranslations_[language].insert(typeId, result.goals);
    bumpVersion();
}

// None means that nothing is held for the language, which differs from a held but empty list.
std::optional<QList<MeetingTypeTranslation>> PromptTranslationController::getTranslationsForLanguage(const QString &language) const {
    const auto it = meetingTypeTranslations_.find(language);
    if (it == meetingTypeTranslations_.end()) return std::nullopt;
    return *it;
}

// Uses find on both levels, so asking for an unknown language or type gives none and adds no
// entry.
std::optional<QList<PromptTranslation>> PromptTranslationController::getTranslationsForMeetingType(const QString &typeId,
                                                                                                  const QString &language) const {
    const auto outer = promptTranslations_.find(language);
    if (outer == promptTranslations_.end()) return std::nullopt;
    const auto inner = outer->find(typeId);
    if (inner == outer->end()) return std::nullopt;
    return *inner;
}

std::optional<QList<GoalTranslation>> PromptTranslationController::getGoalTranslationsForMeetingType(const QString &typeId,
                                                                                                    const QString &language) const {
    const auto outer = goalTranslations_.find(language);
    if (outer == goalTranslations_.end()) return std::nullopt;
    const auto inner = outer->find(typeId);
    if (inner == outer->end()) return std::nullopt;
    return *inner;
}

QCoro::Task<void> PromptTranslationController::performLanguageTranslationUpdate(QString language) {
    QPointer self(this);
    logger().i("Executing language translation update for: " + language + " (leading throttle)");
    try {
        QCoro::Task<void> listing = checkAndUpdateMeetingTypeTranslations(language);
        co_await std::move(listing);
        if (!self) co_return;
        // The session type is read only after the list is done, so a type chosen meanwhile is the
        // one translated. checkAndUpdateTranslations also reads the language anew: if "de" was
        // switched to "fr" during the list update, this step works on "fr".
        QCoro::Task<void> typing = checkAndUpdateTranslations(sources_->currentMeetingType());
        co_await std::move(typing);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error in throttled language change translation"), LogError(e));
    }
}

QCoro::Task<void> PromptTranslationController::performMeetingTypeTranslationUpdate(MeetingType meetingType) {
    QPointer self(this);
    logger().i("Executing meeting type translation update for: " + meetingType.meetingType + " (leading throttle)");
    try {
        QCoro::Task<void> typing = checkAndUpdateTranslations(std::move(meetingType));
        co_await std::move(typing);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error in throttled meeting type change translation"), LogError(e));
    }
}

void PromptTranslationController::onLanguageChanged(const QString &language) {
    logger().i("Language changed to: " + language + " (leading-edge throttle)");
    // English needs no work but resets the throttle, so going from "de" to "en" and back to "de"
    // is not held up here by the first "de".
    if (language == kEnglish) {
        languageThrottle_.reset();
        return;
    }
    // A refused change is dropped, not queued: nothing here runs it when the window ends.
    if (languageThrottle_.shouldExecute(language))
        fireAndForget(performLanguageTranslationUpdate(language), QStringLiteral("Error in throttled language change translation"));
    else
        logger().i("Skipping language translation for " + language + " due to throttle window");
}

void PromptTranslationController::onMeetingTypeChanged(const MeetingType &meetingType) {
    logger().i("Meeting type changed to: " + meetingType.meetingType + " (leading-edge throttle)");
    const QString language = sources_->currentLanguage();
    if (language == kEnglish) {
        meetingTypeThrottle_.reset();
        return;
    }
    // Type and language together form the throttle key, so "business_meetings_de" does not hold
    // back "business_meetings_fr".
    const QString key = typeKey(meetingType.meetingType, language);
    if (meetingTypeThrottle_.shouldExecute(key))
        fireAndForget(performMeetingTypeTranslationUpdate(meetingType),
                      QStringLiteral("Error in throttled meeting type change translation"));
    else
        logger().i("Skipping meeting type translation for " + key + " due to throttle window");
}

QCoro::Task<void> PromptTranslationController::translateAtStart() {
    QPointer self(this);
    const QString language = sources_->currentLanguage();
    if (language == kEnglish) co_return;
    // Taken before the list update, so the first pass translates the type that was current at the
    // start; a later choice comes in through onMeetingTypeChanged.
    const MeetingType current = sources_->currentMeetingType();
    try {
        QCoro::Task<void> listing = checkAndUpdateMeetingTypeTranslations(language);
        co_await std::move(listing);
        if (!self) co_return;
        QCoro::Task<void> typing = checkAndUpdateTranslations(current);
        co_await std::move(typing);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error in throttled language change translation"), LogError(e));
    }
}

void PromptTranslationController::onInit() {
    // Both watchers are set before the first pass, so a change made while it waits is noticed. The
    // QPointer in each callback turns a call after the controller's end into a no-op.
    sources_->watchLanguage(this, [self = QPointer(this)](QString language) {
        if (self) self->onLanguageChanged(language);
    });
    sources_->watchMeetingType(this, [self = QPointer(this)](MeetingType type) {
        if (self) self->onMeetingTypeChanged(type);
    });
    // Goes past the language and session-type throttles; the list throttle inside
    // checkAndUpdateMeetingTypeTranslations still applies.
    fireAndForget(translateAtStart(), QStringLiteral("Error in throttled language change translation"));
}

void PromptTranslationController::onClose() {
    languageThrottle_.reset();
    meetingTypeThrottle_.reset();
    listThrottle_.reset();
    // Forgets the events without completing them. A running list update holds its own event and
    // completes it later, and finish accepts that the map entry is gone, so joined callers are
    // still released.
    listInFlight_.clear();
}
