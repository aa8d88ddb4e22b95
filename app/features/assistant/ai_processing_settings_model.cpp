/*
 * Shows the account's AI processing choice in settings and carries a new pick through to the
 * controller. choose starts a coroutine that holds busy_, checks availability and consent where
 * the mode needs them, calls the controller's select and may then offer a hint. Each question
 * suspends the coroutine: it parks a PendingConfirm in confirm_ or hint_ and emits a signal, and
 * the matching answer method writes the shared bool and then sets the event. The element or its
 * controller can vanish during a wait, so the coroutine works through QPointers and rechecks them.
 */
#include "features/assistant/ai_processing_settings_model.h"

#include "features/assistant/apple_pcc_service.h"

#include "features/assistant/ai_processing_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

#include <QTimer>

#include <stdexcept>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

std::optional<AiProcessingMode> modeFromName(const QString &name) { return enumFromText(kAiProcessingModeText, name); }


}  // namespace

AiProcessingSettingsModel::AiProcessingSettingsModel(QObject *parent) : AiProcessingSettingsModel(appSources(), parent) {}

AiProcessingSettingsModel::AiProcessingSettingsModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Checked first because the lines below call through sources_.
    if (!sources_) throw std::invalid_argument("AiProcessingSettingsModel needs its sources");
    onDeviceEmbeddingSupported_ = sources_->onDeviceEmbeddingSupported();
    liveSuggestions_ = sources_->liveSuggestions();
    follow();
}

AiProcessingSettingsModel::~AiProcessingSettingsModel() {
    QObject::disconnect(followConnection_);
    // A dialog still open answers no once the element is gone, so its flow ends without acting.
    for (std::unique_ptr<PendingConfirm> *pending : {&confirm_, &hint_}) {
        if (!*pending) continue;
        const std::shared_ptr<AsyncEvent> answered = (*pending)->answered;
        pending->reset();
        // Set from the event loop, not here: until ~QObject runs, the flow's QPointer still points
        // at this half-destroyed element, and a flow resumed now would use it. The answer was
        // created false and stays so.
        QTimer::singleShot(0, [answered] { answered->set(); });
    }
}

// Moves the changed connection to the controller the sources name now. The early return for the
// same controller keeps a repeated call from adding a second connection, which would emit changed
// twice.
void AiProcessingSettingsModel::follow() {
    AiProcessingController *c = sources_->controller();
    if (c == followed_.data()) return;
    QObject::disconnect(followConnection_);
    followed_ = c;
    if (c) followConnection_ = connect(c, &AiProcessingController::changed, this, &AiProcessingSettingsModel::changed);
}

AiProcessingController *AiProcessingSettingsModel::controller() const { return followed_.data(); }

QString AiProcessingSettingsModel::mode() const {
    const AiProcessingController *c = controller();
    return c ? c->modeName() : QString();
}

QStringList AiProcessingSettingsModel::options() const {
    QStringList out{QStringLiteral("cloud")};
    // Local stays listed while it is the current mode, even without embedding support, so the
    // drop-down can show what is chosen. Without support, mode "local" gives cloud, local, off,
    // and mode "cloud" gives cloud, off. "pcc" is not offered here, though labelFor and
    // description still cover it.
    if (onDeviceEmbeddingSupported_ || mode() == QLatin1String("local")) out << QStringLiteral("local");
    out << QStringLiteral("off");
    return out;
}

bool AiProcessingSettingsModel::dropdownEnabled() const {
    const AiProcessingController *c = controller();
    // busy_ shuts the drop-down while a choice runs; choose relies on this to keep a second flow
    // from replacing a question still waiting in confirm_ or hint_.
    return !busy_ && c && c->uid().has_value();
}

QString AiProcessingSettingsModel::labelFor(const QString &name) const {
    const AppLocalizations t = texts();
    const std::optional<AiProcessingMode> m = modeFromName(name);
    if (!m) return t.loading();
    switch (*m) {
    case AiProcessingMode::Cloud: return t.aiProcessingCloud();
    case AiProcessingMode::Local: return t.localAi();
    case AiProcessingMode::Pcc: return t.aiProcessingPcc();
    case AiProcessingMode::Off: return t.aiProcessingOff();
    }
    return t.loading();
}

QString AiProcessingSettingsModel::description() const {
    const AppLocalizations t = texts();
    const std::optional<AiProcessingMode> m = modeFromName(mode());
    if (!m) return {};
    switch (*m) {
    case AiProcessingMode::Cloud: return t.cloudAiAnalysisSubtitle();
    case AiProcessingMode::Local: return t.localAiProcessingSubtitle();
    case AiProcessingMode::Pcc: return t.aiProcessingPccDisclosure();
    case AiProcessingMode::Off: return t.aiProcessingOffDescription();
    }
    return {};
}

bool AiProcessingSettingsModel::showLocalPanel() const {
    return mode() == QLatin1String("local") && sources_->localControllerRegistered();
}

void AiProcessingSettingsModel::choose(const QString &name) {
    const std::optional<AiProcessingMode> m = modeFromName(name);
    if (!m || !dropdownEnabled()) return;
    fireAndForget(runChoice(*m), QStringLiteral("[AiProcessingSettings] choice failed"));
}

void AiProcessingSettingsModel::answerConfirm(bool yes) {
    if (!confirm_) return;
    // Taking the question out first makes confirmPending false before changed is emitted, and
    // turns a second answer, such as the dialog closing after a yes, into a no-op. The answer is
    // written before the event is set because the flow reads it on waking.
    auto pending = std::move(confirm_);
    *pending->yes = yes;
    emit changed();
    pending->answered->set();
}

void AiProcessingSettingsModel::answerLocalAiHint(bool turnOff) {
    if (!hint_) return;
    // Same order as answerConfirm: take the question out, write the answer, notify, then wake the
    // flow.
    auto pending = std::move(hint_);
    *pending->yes = turnOff;
    emit changed();
    pending->answered->set();
}

void AiProcessingSettingsModel::openHelp() {
    const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
    help_links::openArticle(this, locale, HelpArticle::cloudAiAnalysisPrivacyControl);
}

QCoro::Task<void> AiProcessingSettingsModel::runChoice(AiProcessingMode mode) {
    // The flow is a static coroutine given a QPointer by value, so it does not depend on this
    // element outliving its waits.
    QCoro::Task<void> flow = choiceOf(QPointer(this), mode);
    co_await std::move(flow);
}

QCoro::Task<void> AiProcessingSettingsModel::choiceOf(QPointer<AiProcessingSettingsModel> self, AiProcessingMode mode) {
    if (!self) co_return;
    QPointer<AiProcessingController> controller = self->controller();
    if (!controller) co_return;
    // Snapshot that later checks compare against. If the generation is 7 here and becomes 8 while
    // the consent dialog is open, current() is false and select is not called.
    const std::optional<QString> uid = controller->uid();
    const quint64 generation = controller->generation();
    // The flow counts while the element is shown and the account and its state are unchanged.
    const auto current = [&] { return self && controller && controller->uid() == uid && controller->generation() == generation; };
    // Leaves the generation out because a successful select changes it: after going from 7 to 8,
    // current() would reject the flow's own result.
    const auto sameAccount = [&] { return self && controller && controller->uid() == uid; };
    // Every exit after busy_ is raised goes through here; a return without it would leave the
    // drop-down disabled.
    const auto finish = [&] {
        if (!self) return;
        self->busy_ = false;
        emit self->changed();
    };

    self->busy_ = true;
    self->error_.clear();
    emit self->changed();
    try {
        bool consent = false;
        if (mode == AiProcessingMode::Pcc) {
            const std::shared_ptr<Sources> sources = self->sources_;  // lives while it answers
            QCoro::Task<QString> asking = sources->pccAvailability();
            const QString availability = co_await std::move(asking);
            if (!current()) {
                finish();
                co_return;
            }
            // Two codes have their own message; any other, "unsupported" included, gets the
            // general one. The choice itself stays as it was.
            if (availability != QLatin1String("available")) {
                const AppLocalizations t = texts();
                if (availability == QLatin1String("apple_intelligence_not_enabled")) self->error_ = t.aiProcessingPccAppleIntelligenceDisabled();
                else if (availability == QLatin1String("quota_reached")) self->error_ = t.aiProcessingPccQuotaError();
                else self->error_ = t.aiProcessingPccUnavailable();
                finish();
                co_return;
            }
            // Only consent to exactly the current version counts: with version 1, a stored null or
            // 0 asks again.
            const bool stored = controller->preference() &&
                                controller->preference()->pccConsentVersion == AiProcessingController::kPccConsentVersion;
            if (!stored) {
                self->confirm_ = std::make_unique<PendingConfirm>(PendingConfirm{std::make_shared<AsyncEvent>(), std::make_shared<bool>(false)});
                // Copies of both shared pointers are kept because the answer method or the
                // destructor frees the PendingConfirm, and the flow still needs the event and the
                // answer after that.
                const std::shared_ptr<AsyncEvent> answered = self->confirm_->answered;
                const std::shared_ptr<bool> yes = self->confirm_->yes;
                emit self->changed();
                emit self->confirmRequested();
                co_await *answered;
                // A no ends the flow without an error text. A yes counts only if account and
                // generation are still those of the snapshot.
                if (!*yes || !current()) {
                    finish();
                    co_return;
                }
                consent = true;
            }
        }
        if (!current()) {
            finish();
            co_return;
        }
        // consent is true only when the user agreed in this flow; with a matching stored version
        // it goes in as false.
        QCoro::Task<void> selecting = controller->select(mode, consent);
        co_await std::move(selecting);
        // The element may have gone while select ran. The copied pointer also keeps the switch
        // alive through the hint's wait.
        const std::shared_ptr<LiveSuggestionSwitch> suggestions = self ? self->liveSuggestions_ : nullptr;
        // Reached only when select did not throw, so the hint follows a choice that was made.
        if (sameAccount() && mode == AiProcessingMode::Local && suggestions && suggestions->isOn()) {
            self->hint_ = std::make_unique<PendingConfirm>(PendingConfirm{std::make_shared<AsyncEvent>(), std::make_shared<bool>(false)});
            const std::shared_ptr<AsyncEvent> answered = self->hint_->answered;
            const std::shared_ptr<bool> turnOff = self->hint_->yes;
            emit self->changed();
            emit self->localAiHintRequested();
            co_await *answered;
            if (*turnOff && sameAccount()) suggestions->turnOff();
        }
    } catch (const std::exception &e) {
        logger().w("[AiProcessingSettings] choice failed", exceptionText(e));
        // The error is shown only to the account that made the choice; after an account switch it
        // is just logged.
        if (sameAccount()) self->error_ = texts().aiProcessingSaveFailed();
    }
    finish();
}
