/*
 * Decides whether and in which mode AI requests may run for an account, from a preference stored
 * on the device and a cloud permission delivered by a feed. A new account, a selection or a reset
 * raises the generation, withdraws the published state and cancels running requests. Loading and
 * saving then run as steps on one chain, wait for that cancellation and stop if the generation or
 * the account has changed meanwhile. Until a step has published its result, isAuthorized refuses.
 * Separately, the last two functions record for a session which kind of model was configured.
 */
#include "features/assistant/ai_processing_controller.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "runtime/json_variant.h"

#include <firebase/firestore.h>
#include <firebase/errors.h>

namespace {

// Followed by the uid, so each account on a device has its own preference: uid "u1" is stored
// under "ai_processing_v1_u1".
const QString kPreferencePrefix = QStringLiteral("ai_processing_v1_");

// Takes the place of a missing cancel function, so the queued steps always have a task to wait
// for.
QCoro::Task<void> noop() { co_return; }

}  // namespace

// Absent consent is written as an explicit null, which decode reads back as none.
QString AiProcessingPreference::encode() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mode"] = enumText(kAiProcessingModeText, mode).toStdString();
    if (pccConsentVersion) out["pccConsentVersion"] = *pccConsentVersion;
    else out["pccConsentVersion"] = nullptr;
    return QString::fromStdString(out.dump());
}

// Throws on anything malformed instead of choosing a default. loadOperation then ends before it
// publishes a preference, and isAuthorized keeps refusing.
AiProcessingPreference AiProcessingPreference::decode(const QString &text) {
    const auto invalid = [] { return std::invalid_argument("Invalid AI processing preference"); };
    const nlohmann::json value = JsonVariant::parseText<nlohmann::json>(text.toStdString()).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (value.is_discarded() || !value.is_object()) throw invalid();
    const auto mode = value.find("mode");
    if (mode == value.end() || !mode->is_string()) throw invalid();
    const std::optional<AiProcessingMode> parsed = enumFromText(kAiProcessingModeText, QString::fromStdString(mode->get<std::string>()));
    if (!parsed) throw invalid();
    AiProcessingPreference out{*parsed, std::nullopt};
    const auto version = value.find("pccConsentVersion");
    if (version != value.end() && !version->is_null()) {
        // The type is tested before the value is fetched, since get would throw the JSON library's
        // own error on a string. So 1 is accepted, while 0, 1.0 and "1" are refused.
        if (!version->is_number_integer() || version->get<qint64>() < 1) throw invalid();
        out.pccConsentVersion = version->get<qint64>();
    }
    return out;
}

AiProcessingController::AiProcessingController(std::function<QCoro::Task<void>()> cancelAiRequests,
                                               std::function<QCoro::Task<void>(QString, bool)> setAiCloudProcessing,
                                               QObject *parent)
    : QObject(parent), cancelAiRequests_(std::move(cancelAiRequests)), setAiCloudProcessing_(std::move(setAiCloudProcessing)) {}

// Ends the feed subscription but cancels no requests; that is done by onClose.
AiProcessingController::~AiProcessingController() { stopWatching(); }

PreferencesStore &AiProcessingController::prefs() const { return prefs_ ? *prefs_ : PreferencesStore::instance(); }

void AiProcessingController::bump() { ++generation_; }

void AiProcessingController::stopWatching() {
    for (const QMetaObject::Connection &c : std::as_const(watcher_)) QObject::disconnect(c);
    watcher_.clear();
}

bool AiProcessingController::isAuthorized() const {
    // All three are needed: `mode_` is also empty while an account loads or a selection is being
    // saved, and nothing may run then.
    if (!mode_ || !preference_ || !cloudPermission_) return false;
    switch (preference_->mode) {
    case AiProcessingMode::Off: return false;
    case AiProcessingMode::Local: return true;
    // Consent counts for the current version only. None or another number compares unequal, so
    // raising kPccConsentVersion asks for consent again.
    case AiProcessingMode::Pcc: return preference_->pccConsentVersion == kPccConsentVersion;
    case AiProcessingMode::Cloud: return *cloudPermission_;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

QString AiProcessingController::modeName() const {
    return mode_ ? enumText(kAiProcessingModeText, *mode_) : QString();
}

std::optional<AiProcessingMode> AiProcessingController::effectiveMode(const AiProcessingPreference &p) const {
    // Compares an optional with false, so a permission that is not known yet does not match. The
    // stored preference stays Cloud, and the mode returns to Cloud when the permission does.
    if (p.mode == AiProcessingMode::Cloud && cloudPermission_ == false) return AiProcessingMode::Off;
    return p.mode;
}

QCoro::Task<void> AiProcessingController::observePermissions(std::shared_ptr<AiPermissionFeed> feed) {
    if (!feed) throw std::invalid_argument("AiProcessingController needs a permission feed");
    stopWatching();
    QPointer self(this);
    // Subscribed before the current record is read, so a change that arrives while the first one
    // is being resolved is not missed.
    watcher_ = feed->subscribe(this, [self, feed] {
        if (!self) return;
        // A subscription callback cannot be awaited, so the task runs on its own and a failure
        // ends as a warning in the log.
        fireAndForget(self->acceptPermission(feed->current()), QStringLiteral("AI processing preference resolution failed"),
                      FailureLogLevel::Warning);
    });
    std::optional<AiPermissionRecord> record = feed->current();
    QCoro::Task<void> accepting = acceptPermission(std::move(record));
    co_await std::move(accepting);
}

QCoro::Task<void> AiProcessingController::acceptPermission(std::optional<AiPermissionRecord> record) {
    if (!record) {
        co_await resetUserData();
        co_return;
    }
    // The second condition also reloads the same account when its earlier load has not finished or
    // has failed.
    if (uid_ != record->uid || !preference_) {
        co_await loadAccount(record->uid, record->enabled);
        co_return;
    }
    // Taken before the permission changes, to detect a loss of authorization below.
    const bool wasAuthorized = isAuthorized();
    cloudPermission_ = record->enabled;
    // An empty mode stays empty: a selection is then still being saved, and its step publishes the
    // mode.
    if (mode_) mode_ = effectiveMode(*preference_);
    emit changed();
    // Only a loss stops running work. With a Cloud preference and a permission going from true to
    // false, the mode becomes Off, the generation rises so that queued steps give up, and the
    // requests are cancelled. A gain leaves everything running.
    if (wasAuthorized && !isAuthorized()) {
        bump();
        emit changed();
        co_await cancelAiRequests_();
    }
}

QCoro::Task<void> AiProcessingController::loadAccount(QString uid, bool enabled) {
    bump();
    const quint64 token = generation_;
    uid_ = uid;
    cloudPermission_ = enabled;
    // Cleared before the first wait, so the previous account's preference cannot authorize
    // anything for the new one.
    preference_.reset();
    mode_.reset();
    emit changed();
    // Called here and not inside the queued step, so that cancelling does not wait for earlier
    // steps on the chain. The shared task lets the step await the result later.
    SharedTask<void> cancellation(cancelAiRequests_ ? cancelAiRequests_() : noop());
    QPointer self(this);
    // The queued step is made outside the awaited expression (its captures must not be temporaries
    // of a co_await).
    QCoro::Task<void> step = chain_.run(std::bind(&AiProcessingController::loadOperation, self, token, uid, enabled, cancellation));
    co_await std::move(step);
}

QCoro::Task<void> AiProcessingController::loadOperation(QPointer<AiProcessingController> self, quint64 token, QString uid, bool enabled,
                                                        SharedTask<void> cancellation) {
    co_await cancellation.get();
    // While the step was queued or waiting, the controller may have gone or a newer change may
    // have come; an empty uid has no preference to load.
    if (!self || uid.isEmpty() || !self->current(token, uid)) co_return;
    PreferencesStore &store = self->prefs();
    // Copies the old flag once, a missing one as false. Later changes to it no longer count, so
    // accounts loaded afterwards on this device migrate from the same value.
    if (!store.contains(QString::fromLatin1(kLegacySnapshotKey))) {
        if (!store.setBool(QString::fromLatin1(kLegacySnapshotKey), store.getBool(QString::fromLatin1(kLegacyKey)).value_or(false)))
            throw std::logic_error("Could not preserve AI processing migration");
    }
    if (!self->current(token, uid)) co_return;
    const std::optional<bool> snapshot = store.getBool(QString::fromLatin1(kLegacySnapshotKey));
    // The key exists at this point, so none means that its value cannot be read as a bool; the
    // load fails rather than guess.
    if (!snapshot) throw std::invalid_argument("Invalid migration snapshot");
    AiProcessingPreference preference;
    if (const std::optional<QString> stored = store.getString(kPreferencePrefix + uid)) {
        preference = AiProcessingPreference::decode(*stored);
    } else {
        // For an account without a stored preference: a snapshot of true gives Local whatever the
        // permission; false gives Cloud if `enabled` is true and Off otherwise. The result is
        // stored, so the next load takes the branch above.
        preference.mode = *snapshot ? AiProcessingMode::Local : enabled ? AiProcessingMode::Cloud : AiProcessingMode::Off;
        if (!store.setString(kPreferencePrefix + uid, preference.encode()))
            throw std::logic_error("Could not save AI processing migration");
    }
    if (!self->current(token, uid)) co_return;
    self->preference_ = preference;
    self->mode_ = self->effectiveMode(preference);
    emit self->changed();
}

QCoro::Task<void> AiProcessingController::select(AiProcessingMode mode, bool pccConsentAccepted) {
    // Checked before anything is changed, so a refused call leaves the state and the running
    // requests alone.
    if (!uid_ || !cloudPermission_ || !preference_) throw std::logic_error("AI processing account is unresolved");
    // Without a new acceptance the earlier consent is carried along, also when another mode is
    // chosen, so returning to Pcc does not ask again while the version is unchanged.
    const std::optional<qint64> version = pccConsentAccepted ? std::optional<qint64>(kPccConsentVersion) : preference_->pccConsentVersion;
    if (mode == AiProcessingMode::Pcc && version != kPccConsentVersion) throw std::logic_error("PCC consent is required");
    const AiProcessingPreference next{mode, version};
    bump();
    const quint64 token = generation_;
    const QString uid = *uid_;
    // Off applies at once, before it is saved. The other modes leave `mode_` empty until
    // saveOperation succeeds, so isAuthorized refuses in between.
    if (mode == AiProcessingMode::Off) {
        mode_ = AiProcessingMode::Off;
        preference_ = next;
    } else {
        mode_.reset();
    }
    emit changed();
    SharedTask<void> cancellation(cancelAiRequests_ ? cancelAiRequests_() : noop());
    QPointer self(this);
    QCoro::Task<void> step = chain_.run(std::bind(&AiProcessingController::saveOperation, self, token, uid, next, cancellation));
    co_await std::move(step);
}

QCoro::Task<void> AiProcessingController::saveOperation(QPointer<AiProcessingController> self, quint64 token, QString uid,
                                                        AiProcessingPreference next, SharedTask<void> cancellation) {
    co_await cancellation.get();
    if (!self || !self->current(token, uid)) co_return;
    if (next.mode == AiProcessingMode::Cloud) {
        // For Cloud the permission is switched on before the preference is saved. If this fails,
        // the stored preference keeps its old value and the mode stays empty.
        co_await self->setAiCloudProcessing_(uid, true);
        if (!self || !self->current(token, uid)) co_return;
        self->cloudPermission_ = true;
    }
    if (!self->prefs().setString(kPreferencePrefix + uid, next.encode())) throw std::logic_error("Could not save AI processing selection");
    if (!self->current(token, uid)) co_return;
    self->preference_ = next;
    // Taken directly and not through effectiveMode, since for Cloud the permission was set to true
    // just above.
    self->mode_ = next.mode;
    emit self->changed();
    if (next.mode == AiProcessingMode::Off) {
        // Off goes the other way round: it is saved and published first, so a failure to withdraw
        // the cloud permission still leaves AI processing off on this device.
        co_await self->setAiCloudProcessing_(uid, false);
        if (!self || !self->current(token, uid)) co_return;
        self->cloudPermission_ = false;
        emit self->changed();
    }
}

// Raising the generation makes load and save steps still on the chain stop. The state is emptied
// and announced before the cancellation is awaited, so nothing is authorized during that wait.
QCoro::Task<void> AiProcessingController::resetUserData() {
    bump();
    uid_.reset();
    cloudPermission_.reset();
    preference_.reset();
    mode_.reset();
    emit changed();
    if (cancelAiRequests_) co_await cancelAiRequests_();
}

void AiProcessingController::onClose() {
    // Disconnected first, so that a permission change cannot start loading an account while the
    // reset is under way.
    stopWatching();
    fireAndForget(resetUserData(), QStringLiteral("AI processing request cancellation failed during disposal"), FailureLogLevel::Warning);
}

// An unknown route counts as "disabled". The model id is given for the local route only: "pcc"
// with a model selected yields "pcc" and no id.
SessionLlmIntent sessionLlmIntentFor(const QString &route, const QString &selectedLocalModel) {
    SessionLlmIntent intent;
    if (route == QLatin1String("local") || route == QLatin1String("pcc")) intent.configured = route;
    else if (route == QLatin1String("portkey") || route == QLatin1String("vertex")) intent.configured = QStringLiteral("cloud");
    else intent.configured = QStringLiteral("disabled");
    if (route == QLatin1String("local") && !selectedLocalModel.isEmpty()) intent.modelId = selectedLocalModel;
    return intent;
}

QCoro::Task<void> recordSessionLlmIntent(QString sessionId, QString uid, firebase::Firestore *database, Settings *settings) {
    if (sessionId.isEmpty() || uid.isEmpty() || !database) co_return;
    Settings &s = settings ? *settings : Settings::instance();
    const SessionLlmIntent intent = sessionLlmIntentFor(s.llmAPI(), s.localLlmSelectedModel());
    // Recording is a side task: a failed write is logged and does not reach the caller.
    try {
        // An absent model id is written as null because the write merges; left out, the id from an
        // earlier recording would remain. The time comes from the server and does not depend on
        // the device's clock.
        firebase::Map record{{QStringLiteral("configured"), intent.configured},
                             {QStringLiteral("modelId"), intent.modelId ? firebase::Value(*intent.modelId) : firebase::Value(nullptr)},
                             {QStringLiteral("recordedAt"), firebase::FieldValue::serverTimestamp()}};
        const QString path = QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + sessionId + QStringLiteral("/llm/state");
        QCoro::Task<void> write = database->doc(path).set(std::move(record), firebase::SetOptions::mergeAll());
        co_await std::move(write);
    } catch (const firebase::FirestoreException &e) {
        logger().w(QStringLiteral("[LlmIntent] failed for ") + sessionId + QStringLiteral(": ") + e.code() + QStringLiteral("\n"));
    } catch (const std::exception &e) {
        // Logs the type of the error and not its message.
        logger().w(QStringLiteral("[LlmIntent] failed for ") + sessionId + QStringLiteral(": ") + LogError::typeNameOf(e) + QStringLiteral("\n"));
    }
}
