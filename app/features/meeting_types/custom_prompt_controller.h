#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "core/models/custom_prompt.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

// A rejected prompt text; what() and message() are the validation message.
class CustomPromptValidationError : public std::runtime_error {
public:
    explicit CustomPromptValidationError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// The signed-in user's own quick prompts, kept as personalization records of kind "customPrompt"
// (mirrored to the cloud by the personalization sync). Every write is followed by a reload; a
// reload that ends after the user changed is dropped, and a record that does not decode is skipped.
class CustomPromptController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    // The personalization store (kind "customPrompt") and the account, as the controller uses them.
    class Store {
    public:
        virtual ~Store() = default;
        virtual QString signedInUid() = 0;  // empty: nobody signed in
        // Live records in the store's order: (record id, payload).
        virtual std::vector<std::pair<QString, nlohmann::ordered_json>> read(QString uid) = 0;
        virtual void put(QString uid, QString id, nlohmann::ordered_json payload) = 0;
        virtual void remove(QString uid, QString id) = 0;
        virtual void reorder(QString uid, QStringList ids) = 0;
        virtual bool isHydrated(QString uid) = 0;
        // Whether cloud sync counts as on for the current account.
        virtual QCoro::Task<bool> syncOn() = 0;
        // Calls `changed(uid)` after each write of custom prompts; the connection is the
        // subscription (an empty one: nothing to follow).
        virtual QMetaObject::Connection watch(QObject *context, std::function<void(QString uid)> changed) = 0;
    };
    // Nobody signed in and nothing stored.
    static std::shared_ptr<Store> noStore();

    // Over noStore().
    explicit CustomPromptController(QObject *parent = nullptr);
    // `store` must not be null.
    explicit CustomPromptController(std::shared_ptr<Store> store, QObject *parent = nullptr);
    ~CustomPromptController() override;

    const std::vector<CustomPrompt> &prompts() const { return prompts_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString> &currentUserId() const { return currentUserId_; }

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

    virtual QCoro::Task<void> loadFromStore(QString userId);
    // Fail with CustomPromptValidationError for a rejected text; nothing is written then.
    QCoro::Task<void> addPrompt(QString text);
    QCoro::Task<void> updatePrompt(CustomPrompt prompt, QString text);
    // Moves the prompt at `oldIndex` to `newIndex` of the list without it.
    QCoro::Task<void> reorderPrompts(int oldIndex, int newIndex);
    QCoro::Task<void> deletePrompt(QString id);

signals:
    void promptsChanged();
    void isLoadingChanged();

private:
    QCoro::Task<void> reload(QString userId);
    void setLoading(bool loading);
    QString signedInUid() const { return store_->signedInUid(); }

    std::shared_ptr<Store> store_;
    std::vector<CustomPrompt> prompts_;
    bool loading_ = true;
    std::optional<QString> currentUserId_;
    QMetaObject::Connection subscription_;
    quint64 reloadSerial_ = 0;
};
