#pragma once

#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_interpretation.h"
#include "core/models/custom_session_type_snapshot.h"
#include "features/meeting_types/custom_session_type_interpreter.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <firebase/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

// The signed-in user's custom session types, kept in step with the personalization store (kind
// "customSessionType", mirrored by the personalization sync), and every change to them. Reloads
// are numbered: only the newest one for the loaded user writes the list and the loading flag. A
// stored record that cannot be read is skipped with a warning naming its id.
class CustomSessionTypeController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QVariantList customSessionTypes READ customSessionTypesVariant NOTIFY customSessionTypesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    // One stored record: its id and decoded payload.
    using StoredRecord = std::pair<QString, nlohmann::ordered_json>;

    // Where the signed-in user's types are kept: who is signed in, the records of this kind, their
    // change events, and whether the cloud's copy is in yet.
    class Store {
    public:
        virtual ~Store() = default;
        // "" when nobody is signed in.
        virtual QString signedInUid() const = 0;
        // The user's live records of this kind, newest first (store errors propagate).
        virtual QCoro::Task<std::vector<StoredRecord>> readRecords(QString uid) = 0;
        // Writes one record (marked for upload); the times are turned into UTC time text.
        virtual void putRecord(QString uid, QString id, firebase::Map payload) = 0;
        // Tombstones one record; nothing for a missing one.
        virtual void removeRecord(QString uid, QString id) = 0;
        // Calls `onChange` after every write of `uid`'s records of this kind while `context` lives
        // and the connection is kept.
        virtual QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) = 0;
        // Whether cloud sync counts as on for the current account.
        virtual QCoro::Task<bool> cloudSyncInEffect() = 0;
        // Whether the first cloud pull of this kind is done for `uid`.
        virtual bool isHydrated(QString uid) const = 0;
    };

    // How a type is set up: the interpreter's model call, the language and base types it uses, and
    // the dialog that creates a new type.
    class Setup {
    public:
        virtual ~Setup() = default;
        // The user's interface language ("" when unknown: English is used).
        virtual QString interfaceLanguage() const = 0;
        // The interpreter's language-model call.
        virtual QCoro::Task<QString> sendSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent) = 0;
        virtual CustomSessionTypeInterpreter::BuiltInTypes builtInTypes() const = 0;
        // Opens the dialog for a new type; completes with its id, or none when cancelled.
        virtual QCoro::Task<std::optional<QString>> openCreateDialog() = 0;
    };

    // The optional values of an update; a value left out keeps the stored one.
    struct Update {
        std::optional<QString> conversationDescription;
        std::optional<qint64> interpretationVersion;
        std::optional<QStringList> notesOutline;
        std::optional<QString> notesRequest;
        std::optional<QList<CustomQuickPrompt>> quickPrompts;
    };

    static constexpr int kInterpretationVersion = 2;
    static constexpr std::chrono::seconds kCreatedTypeWait{5};

    // Throws std::invalid_argument when `store` or `setup` is missing.
    CustomSessionTypeController(std::unique_ptr<Store> store, std::unique_ptr<Setup> setup, QObject *parent = nullptr);
    ~CustomSessionTypeController() override;

    const QList<CustomSessionType> &customSessionTypes() const { return types_; }
    QVariantList customSessionTypesVariant() const;
    bool isLoading() const { return loading_; }
    // The signed-in user's uid now ("" when nobody is signed in).
    QString currentUid() const { return signedInUid(); }

    // Exact, case-sensitive id comparison.
    std::optional<CustomSessionType> findById(const QString &id) const;
    std::optional<CustomSessionTypeSnapshot> snapshotFor(const QString &id) const;

    // Starts following `uid`'s types.
    virtual QCoro::Task<void> loadFromStore(QString uid);
    // The new type's id; none (and nothing written) when nobody is signed in.
    QCoro::Task<std::optional<QString>> create(QString baseSessionType, QString conversationDescription, QString iconKey,
                                               QString name, QStringList notesOutline, QString notesRequest,
                                               QList<CustomQuickPrompt> quickPrompts);
    // Nothing when nobody is signed in or no listed type has `id`.
    QCoro::Task<void> updateSessionType(QString id, QString baseSessionType, QString iconKey, QString name, Update update);
    QCoro::Task<void> deleteSessionType(QString id);
    // Never fails: every failure of the interpreter gives none.
    QCoro::Task<std::optional<CustomSessionTypeInterpretation>> interpret(QString conversationDescription, QString notesRequest);
    // Opens the dialog for a new type and answers the created type once the list holds it (waits at
    // most 5 s for the store's event), else none.
    QCoro::Task<std::optional<CustomSessionType>> createInteractive();

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

signals:
    void customSessionTypesChanged();
    void isLoadingChanged();

private:
    QCoro::Task<void> reload(QString uid);
    QCoro::Task<bool> waitForListed(QString id);
    void setTypes(QList<CustomSessionType> types);
    void setLoading(bool loading);
    QString signedInUid() const;
    void unsubscribe();

    std::unique_ptr<Store> store_;
    // Shared with a running interpretation, which may outlive the controller.
    std::shared_ptr<Setup> setup_;
    QList<CustomSessionType> types_;
    bool loading_ = true;
    std::optional<QString> loadedUid_;
    quint64 generation_ = 0;
    QMetaObject::Connection subscription_;
};
