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

    // What the controller reads and writes. A function left empty means that neighbour is missing:
    // nobody is signed in, nothing is stored, cloud sync is off, the model is not reachable.
    struct Environment {
        std::function<QString()> signedInUid;
        // The user's live records of this kind, newest first (store errors propagate).
        std::function<QCoro::Task<std::vector<StoredRecord>>(QString uid)> readRecords;
        // Writes one record (marked for upload); the times are turned into UTC time text.
        std::function<void(QString uid, QString id, firebase::Map payload)> putRecord;
        // Tombstones one record; nothing for a missing one.
        std::function<void(QString uid, QString id)> removeRecord;
        // Calls `onChange` after every write of `uid`'s records of this kind while `context` lives
        // and the connection is kept.
        std::function<QMetaObject::Connection(QObject *context, QString uid, std::function<void()> onChange)> watch;
        // Whether cloud sync counts as on for the current account.
        std::function<QCoro::Task<bool>()> cloudSyncInEffect;
        // Whether the first cloud pull of this kind is done for `uid`.
        std::function<bool(QString uid)> isHydrated;
        // The interface language of the user repository ("" when none is registered).
        std::function<QString()> interfaceLanguage;
        CustomSessionTypeInterpreter::LlmCall llmCall;
        std::function<CustomSessionTypeInterpreter::BuiltInTypes()> builtInTypes;
        // Opens the dialog for a new type; completes with its id, or none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> openCreateDialog;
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

    explicit CustomSessionTypeController(QObject *parent = nullptr);
    explicit CustomSessionTypeController(Environment environment, QObject *parent = nullptr);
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

    Environment env_;
    QList<CustomSessionType> types_;
    bool loading_ = true;
    std::optional<QString> loadedUid_;
    quint64 generation_ = 0;
    QMetaObject::Connection subscription_;
};
