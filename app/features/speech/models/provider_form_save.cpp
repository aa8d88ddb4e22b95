/*
 * Carries edits of a provider form to storage. schedule() restarts a delay that ends in saveDue;
 * save() then writes the configuration, the key and the session limit in that order, and
 * testConnection() runs the same save before trying the provider. These are coroutines, so this
 * object, the services or the page's form may be gone after any co_await; weak pointers and the
 * request's owns() are asked again before they are relied on. The saving mark is raised by
 * schedule() or testConnection(), not by save(), which lowers it when it ends for a form still
 * shown.
 */
#include "features/speech/models/provider_form_save.h"

#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[TranscriptionSettings] ");

}  // namespace

ProviderFormSave::ProviderFormSave(std::shared_ptr<SpeechSettingsToasts> toasts, QObject *parent)
    : QObject(parent), toasts_(std::move(toasts)) {
    // The methods below use toasts_ without a null check, so a missing one is refused here.
    if (!toasts_) throw std::invalid_argument("ProviderFormSave needs its toasts");
}

void ProviderFormSave::setState(bool saving, bool saved) {
    if (saving_ == saving && saved_ == saved) return;
    saving_ = saving;
    saved_ = saved;
    emit stateChanged();
}

bool ProviderFormSave::setApiKeyText(const QString &text) {
    if (text == apiKeyText_) return false;
    apiKeyText_ = text;
    // Emptying the field lifts the mask: once a loaded key is deleted, whatever is typed next is
    // the user's own text and may be revealed.
    if (text.isEmpty()) revealAllowed_ = true;
    emit apiKeyChanged();
    return true;
}

// Records only the wish to see the key; showApiKey() also needs revealAllowed_, so a masked key
// stays hidden whatever is set here.
void ProviderFormSave::setShowApiKey(bool show) {
    if (showApiKey_ == show) return;
    showApiKey_ = show;
    emit apiKeyChanged();
}

bool ProviderFormSave::setMaxDurationText(const QString &text) {
    if (text == maxDurationText_) return false;
    maxDurationText_ = text;
    emit maxDurationChanged();
    bool ok = false;
    const qint64 minutes = text.toLongLong(&ok);
    if (ok && minutes > kMaxDurationLimit) {
        QPointer<ProviderFormSave> self(this);
        // The delay leaves time to finish typing, and the comparison with `text` drops outdated
        // calls: "1500" corrected to "150" within half a second stays "150", while an untouched
        // "1500" becomes "1440". save() applies the same limit itself and does not depend on this
        // call.
        Clock::instance().singleShot(std::chrono::milliseconds(kDurationClampDelayMs), this, [self, text] {
            if (!self || !self->mounted() || self->maxDurationText_ != text) return;
            self->maxDurationText_ = QString::number(kMaxDurationLimit);
            emit self->maxDurationChanged();
            self->toasts_->warningToast(QStringLiteral("Duration Adjusted"),
                                      QStringLiteral("Maximum session duration is 24 hours (1440 minutes)"));
        });
    }
    return true;
}

void ProviderFormSave::loadApiKey(const QString &key) {
    apiKeyText_ = key;
    revealAllowed_ = apiKeyText_.isEmpty();
    emit apiKeyChanged();
}

void ProviderFormSave::restoreMaxDuration(int minutes) {
    maxDurationText_ = QString::number(minutes);
    emit maxDurationChanged();
}

void ProviderFormSave::schedule(const QString &providerId, int token) {
    if (providerId == QLatin1String("whisper") || !mounted()) return;
    // The old timer's connection holds the earlier provider and token, so it is replaced rather
    // than restarted. With edits at 0 and 1000 ms, one saveDue comes at 2200 ms, carrying the
    // later pair.
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
    }
    // The saving mark covers the wait as well as the save; an active timer is what tells the two
    // apart in testConnection().
    setState(true, false);
    timer_ = Clock::instance().createTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &ClockTimer::timeout, this, [this, providerId, token] { emit saveDue(providerId, token); });
    timer_->start(std::chrono::milliseconds(kSaveDebounceMs));
}

void ProviderFormSave::reset() {
    stop();
    setState(false, false);
}

// Ends only the waiting period. A save already running goes on, and the saving mark stays as it
// is; reset() lowers it too.
void ProviderFormSave::stop() {
    if (timer_) timer_->stop();
}

void ProviderFormSave::dispose() {
    // From here schedule() does nothing and a delayed clamp is dropped. save() does not read this
    // flag; it goes by the request's owns().
    disposed_ = true;
    stop();
}

// True means that every step was stored and the page still shows the form. Exceptions are caught,
// logged and turned into false, so the caller has nothing to catch.
QCoro::Task<bool> ProviderFormSave::save(SaveRequest request) {
    QPointer<ProviderFormSave> self(this);
    const QString providerId = request.providerId;
    // `self` is tested first, so the page's function is not called once this object is gone.
    const std::function<bool()> owns = [self, request] { return self && request.owns(); };
    bool failed = false;
    QString failure;
    try {
        // The key and limit texts are read before the first suspension, so later typing does not
        // change what this save writes.
        ProviderConfig config = request.values;
        const QString apiKey = apiKeyText_.trimmed();
        config["apiKey"] = apiKey.toStdString();
        bool ok = false;
        const qint64 typed = maxDurationText_.trimmed().toLongLong(&ok);
        // The minimum is taken in 64 bits before narrowing to int, so "5000000000" gives 1440
        // instead of overflowing. "90" stays 90; "0", "-5" and "abc" are replaced by 120 below.
        int limit = int(std::min<qint64>(typed, kMaxDurationLimit));
        if (!ok || typed <= 0) {
            limit = kDefaultMaxDuration;
            maxDurationText_ = QString::number(kDefaultMaxDuration);
            emit maxDurationChanged();
        } else if (typed > kMaxDurationLimit) {
            maxDurationText_ = QString::number(kMaxDurationLimit);
            emit maxDurationChanged();
            toasts_->warningToast(QStringLiteral("Duration Adjusted"),
                                  QStringLiteral("Maximum session duration has been set to 24 hours (1440 minutes)"));
        }
        config["maxDuration"] = limit;
        QPointer<STTProviderManager> manager(request.manager);
        QPointer<SecureStorageService> store(request.storage);
        if (!manager || !store) throw std::runtime_error("Speech-to-text settings are not available");

        // The manager validates the map, keeps the key in its own keychain entry and the rest without it.
        auto updating = manager->updateProviderConfig(providerId, config);
        co_await std::move(updating);
        // Members may be used again only after this check, as the wait may have outlived this
        // object or the form.
        if (!owns()) co_return false;
        if (!store) throw std::runtime_error("Speech-to-text settings are not available");
        auto savingKey = store->saveProviderApiKey(providerId, apiKey);
        co_await std::move(savingKey);
        if (!owns()) co_return false;

        if (!apiKey.isEmpty()) {
            auto committing = request.keyEntered();
            co_await std::move(committing);
            if (!owns()) co_return false;
        }
        // Sent once keyEntered has completed; an empty key is reported as false.
        emit keyStored(providerId, !apiKey.isEmpty());

        if (!store || !manager) throw std::runtime_error("Speech-to-text settings are not available");
        auto savingLimit = store->saveMaxSessionDuration(limit);
        co_await std::move(savingLimit);
        // This stretch uses only locals, so the manager is checked but owns() is not asked until
        // members are needed again.
        if (!manager) throw std::runtime_error("Speech-to-text settings are not available");
        auto updatingLimit = manager->updateMaxSessionDuration(limit);
        co_await std::move(updatingLimit);

        if (owns()) {
            setState(false, true);
            // What was saved is masked from now on.
            if (!apiKeyText_.isEmpty() && (revealAllowed_ || showApiKey_)) {
                // The mask then holds until the field is emptied or an empty key is loaded.
                revealAllowed_ = false;
                showApiKey_ = false;
                emit apiKeyChanged();
            }
            Clock::instance().singleShot(std::chrono::milliseconds(kSavedShownMs), this, [self, owns] {
                // Only the saved mark is dropped; passing the current saving_ keeps the mark of an
                // edit made during these three seconds.
                if (owns()) self->setState(self->saving_, false);
            });
        }
        co_return owns();
    } catch (...) {
        failed = true;
        failure = exceptionText(std::current_exception());
    }
    if (failed) {
        // Error texts of the manager and the keychain never carry the key.
        logger().e(QStringLiteral("Failed to save full provider config: ") + failure);
        if (owns()) {
            setState(false, false);
            toasts_->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to save settings. Please try again."));
        }
    }
    co_return false;
}

QCoro::Task<void> ProviderFormSave::testConnection(SaveRequest request) {
    QPointer<ProviderFormSave> self(this);
    // The result is shown even when the page closes while the provider is being tried.
    const std::shared_ptr<SpeechSettingsToasts> toasts = toasts_;
    // Copied because the request is moved into save() below but the id is needed afterwards.
    const QString providerId = request.providerId;
    if (stt_catalog::isLocalId(providerId)) co_return;
    if (apiKeyText_.trimmed().isEmpty()) {
        toasts->warningToast(QStringLiteral("API Key Required"), QStringLiteral("Please enter an API key first"));
        co_return;
    }
    if (testingConnection_) co_return;
    // A save that is still waiting for its delay can be brought forward; one already running
    // cannot be joined, so the user is asked to wait.
    if (saving_ && !(timer_ && timer_->isActive())) {
        toasts->infoToast(QStringLiteral("Please Wait"), QStringLiteral("Settings are being saved. Please try again in a moment."));
        co_return;
    }
    testingConnection_ = true;
    emit stateChanged();
    bool failed = false;
    QString failure;
    QPointer<STTProviderManager> manager(request.manager);
    try {
        // Without this the pending timer would fire as well and ask for the same form a second
        // time.
        if (timer_) timer_->stop();
        setState(true, false);
        auto saving = save(std::move(request));
        const bool saved = co_await std::move(saving);
        // A failed save has shown its own error, so nothing more is said here. The selection is
        // read after the save, because keyEntered may have changed it.
        if (saved && self && self->mounted() && manager && manager->selectedProviderId() == providerId) {
            auto connecting = manager->connectProvider();
            co_await std::move(connecting);
            // The connection was only a trial and is closed again, if the manager outlived the
            // wait.
            if (manager) {
                auto disconnecting = manager->disconnectProvider();
                co_await std::move(disconnecting);
            }
            toasts->successToast(QStringLiteral("Success"), QStringLiteral("Connection successful!"));
        }
    } catch (...) {
        failed = true;
        failure = exceptionText(std::current_exception());
    }
    if (failed) toasts->errorToast(QStringLiteral("Connection Failed"), failure);
    if (self && self->mounted()) {
        self->testingConnection_ = false;
        emit self->stateChanged();
    }
}
