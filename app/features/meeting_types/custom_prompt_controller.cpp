/*
 * Keeps an in-memory list of one user's prompts in step with a Store. Loading records the user in
 * currentUserId_, reads once and then follows the store's change events. The four editing actions
 * don't touch prompts_ themselves: they write to the store for the signed-in user and then run
 * reload(), which replaces the list if that user is still the loaded one. Because coroutines can
 * resume after a sign-out or after the controller is gone, reload() and loadFromStore() check self
 * and currentUserId_ after waiting, and reloadSerial_ lets only the newest reload settle the
 * loading flag.
 */
#include "features/meeting_types/custom_prompt_controller.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[CustomPromptController] ");

// The empty uid makes onInit() and every action return before they reach the store, so a
// controller over this one stays empty. The other methods only have to give harmless answers.
class NoPromptStore final : public CustomPromptController::Store {
public:
    QString signedInUid() override { return QString(); }
    std::vector<std::pair<QString, nlohmann::ordered_json>> read(QString) override { return {}; }
    void put(QString, QString, nlohmann::ordered_json) override {}
    void remove(QString, QString) override {}
    void reorder(QString, QStringList) override {}
    bool isHydrated(QString) override { return true; }  // nothing to wait for
    QCoro::Task<bool> syncOn() override { co_return false; }
    QMetaObject::Connection watch(QObject *, std::function<void(QString)>) override { return {}; }
};

}  // namespace

std::shared_ptr<CustomPromptController::Store> CustomPromptController::noStore() { return std::make_shared<NoPromptStore>(); }

CustomPromptController::CustomPromptController(QObject *parent) : CustomPromptController(noStore(), parent) {}

CustomPromptController::CustomPromptController(std::shared_ptr<Store> store, QObject *parent)
    : QObject(parent), store_(std::move(store)) {
    // Tests the member, not the parameter, which has already been moved from and is null here.
    if (!store_) throw std::invalid_argument("CustomPromptController needs its store");
}

CustomPromptController::~CustomPromptController() { disconnect(subscription_); }

void CustomPromptController::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit isLoadingChanged();
}

void CustomPromptController::onInit() {
    const QString uid = signedInUid();
    if (!uid.isEmpty()) fireAndForget(loadFromStore(uid), kTag + QStringLiteral("Loading failed"), FailureLogLevel::Warning);
}

void CustomPromptController::onClose() { disconnect(subscription_); }

// Clearing currentUserId_ and raising the serial turn away a reload still waiting for syncOn(), so
// it can't switch off the loading flag set at the end.
QCoro::Task<void> CustomPromptController::resetUserData() {
    disconnect(subscription_);
    subscription_ = {};
    currentUserId_.reset();
    ++reloadSerial_;
    if (!prompts_.empty()) {
        prompts_.clear();
        emit promptsChanged();
    }
    setLoading(true);
    co_return;
}

QCoro::Task<void> CustomPromptController::loadFromStore(QString userId) {
    disconnect(subscription_);
    subscription_ = {};
    currentUserId_ = userId;
    setLoading(true);
    // The failure is held back instead of leaving at once, because the subscription must be made
    // first. It is dropped if the user changed during the wait.
    std::exception_ptr failure;
    QPointer<CustomPromptController> self(this);
    try {
        co_await reload(userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || currentUserId_ != userId) co_return;
    // Followed even when the first read failed, so the next change still reaches the list.
    if (!subscription_) {
        subscription_ = store_->watch(this, [this, userId](QString changedUid) {
            if (changedUid != userId || currentUserId_ != userId) return;
            fireAndForget(reload(userId), kTag + QStringLiteral("Reload failed"), FailureLogLevel::Warning);
        });
    }
    if (failure) std::rethrow_exception(failure);
}

// Up to the syncOn() question nothing suspends, so the list is replaced in one go. If read()
// throws, both the old list and the loading flag stay as they were.
QCoro::Task<void> CustomPromptController::reload(QString userId) {
    QPointer<CustomPromptController> self(this);
    const quint64 serial = ++reloadSerial_;
    const auto records = store_->read(userId);
    // An action can write for a signed-in user who was never loaded here; the record is stored,
    // but the list of the loaded user isn't touched.
    if (currentUserId_ != userId) co_return;
    std::vector<CustomPrompt> next;
    next.reserve(records.size());
    for (const auto &[id, payload] : records) {
        try {
            next.push_back(CustomPrompt::fromJson(id, payload));
        } catch (const CustomPromptDecodeError &e) {
            logger().w(kTag + QStringLiteral("Skipping custom prompt %1: %2").arg(id, QString::fromUtf8(e.what())));
        }
    }
    // A write can lead to two reloads, one from the action and one from the watch callback. The
    // comparison keeps the second from announcing an unchanged list.
    if (next != prompts_) {
        prompts_ = std::move(next);
        emit promptsChanged();
    }
    QCoro::Task<bool> asking = store_->syncOn();
    const bool syncOn = co_await std::move(asking);
    if (!self || currentUserId_ != userId || serial != reloadSerial_) co_return;
    // Loading goes on only while the cloud may still deliver records: with sync off, or once the
    // first pull is in, the local list counts as complete even if it is empty.
    setLoading(syncOn && !store_->isHydrated(userId));
}

QCoro::Task<void> CustomPromptController::addPrompt(QString text) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    if (auto message = CustomPrompt::validate(text)) throw CustomPromptValidationError(*message);
    CustomPrompt p;
    p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.prompt = CustomPrompt::trimmed(text);
    p.createdAt = firebase::Timestamp::now();
    p.updatedAt = p.createdAt;
    // New prompts go to the end: orders 1, 2 and 5 give 6, and an empty list gives 1. Gaps left by
    // deletions aren't filled.
    int largest = 0;
    for (const CustomPrompt &existing : prompts_) largest = std::max(largest, existing.order);
    p.order = prompts_.empty() ? 1 : largest + 1;
    store_->put(uid, p.id, p.toJson());
    co_await reload(uid);
}

// The prompt comes by value because reload() replaces prompts_, which would leave a reference into
// that list dangling.
QCoro::Task<void> CustomPromptController::updatePrompt(CustomPrompt prompt, QString text) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    if (auto message = CustomPrompt::validate(text)) throw CustomPromptValidationError(*message);
    const CustomPrompt edited = prompt.copyWith(CustomPrompt::trimmed(text), firebase::Timestamp::now());
    store_->put(uid, edited.id, edited.toJson());
    co_await reload(uid);
}

QCoro::Task<void> CustomPromptController::reorderPrompts(int oldIndex, int newIndex) {
    if (oldIndex == newIndex) co_return;
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    const int n = int(prompts_.size());
    if (oldIndex < 0 || oldIndex >= n || newIndex < 0 || newIndex >= n) co_return;
    // Works on a copy, so prompts_ changes only through reload(). With A, B, C, D, moving 0 to 2
    // first leaves B, C, D and then gives B, C, A, D; the last index inserts at the end.
    std::vector<CustomPrompt> copy = prompts_;
    CustomPrompt moved = copy[size_t(oldIndex)];
    copy.erase(copy.begin() + oldIndex);
    copy.insert(copy.begin() + newIndex, std::move(moved));
    QStringList ids;
    for (const CustomPrompt &p : copy) ids << p.id;
    store_->reorder(uid, ids);
    co_await reload(uid);
}

QCoro::Task<void> CustomPromptController::deletePrompt(QString id) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    store_->remove(uid, id);
    co_await reload(uid);
}
