#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

class CloudSyncController;
class PersonalizationStore;

// The term rules of the custom vocabulary.
QString normalizeVocabularyTerm(const QString &text);
// An error text, or nullopt when the term may be added to `existingTerms`.
std::optional<QString> validateVocabularyTerm(const QString &term, const QStringList &existingTerms);
// Pieces between commas and line feeds, trimmed, empty and exactly repeated pieces dropped.
QStringList parseVocabularyImportTerms(const QString &text);

// The signed-in user's vocabulary (at most 100 terms of 2 to 50 characters) and its switch, kept
// as one record of the personalization store. A change waits (up to 5 s) for the first cloud pull
// while sync is on, and is written only for the account it started for.
class CustomVocabularyController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(bool isVocabularyEnabled READ isVocabularyEnabled NOTIFY isVocabularyEnabledChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isHydrated READ isHydrated NOTIFY isHydratedChanged)
public:
    static constexpr int kMaxTerms = 100;
    static constexpr int kHydrationWaitMs = 5'000;

    // Over `store`; `cloudSync` says whether to wait for the cloud's first pull (none: the stored
    // choice does).
    explicit CustomVocabularyController(PersonalizationStore *store, CloudSyncController *cloudSync = nullptr,
                                        QObject *parent = nullptr);
    ~CustomVocabularyController() override;

    const QStringList &terms() const { return terms_; }
    bool isVocabularyEnabled() const { return enabled_; }
    bool isLoading() const { return loading_; }
    const QString &errorMessage() const { return errorMessage_; }
    bool isHydrated() const { return hydrated_; }

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> loadFromStore(QString userId);
    QCoro::Task<bool> addTerm(QString term);
    QCoro::Task<QVariantMap> addTerms(QStringList terms);
    QCoro::Task<bool> removeTerm(QString term);
    QCoro::Task<bool> clearAllTerms();
    QCoro::Task<QVariantMap> importFromString(QString text);
    QCoro::Task<bool> setVocabularyEnabled(bool enabled);
    QCoro::Task<void> resetUserData() override;

    QStringList sortedVocabularyTerms() const;
    QVariantMap getStatistics() const;
    QString getVocabularyPrompt() const;
    QString getVocabularyForPostProcessing() const;
    // The block that tells a model prompt about the enabled terms; empty without any.
    QString vocabularyContextPrompt(const QString &contextDescription = QStringLiteral("correctly spelled and recognized")) const;

    // Screen actions (results come back through the properties and `importFinished`).
    Q_INVOKABLE void requestAddTerm(const QString &term);
    Q_INVOKABLE void requestRemoveTerm(const QString &term);
    Q_INVOKABLE void requestClearAllTerms();
    Q_INVOKABLE void requestImport(const QString &text);
    Q_INVOKABLE void requestSetEnabled(bool enabled);

signals:
    void termsChanged();
    void isVocabularyEnabledChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void isHydratedChanged();
    void importFinished(const QVariantMap &result);

private:
    PersonalizationStore &store();
    QCoro::Task<void> reload(QString userId);
    void migratePreferences(const QString &userId);
    QCoro::Task<void> awaitHydrationIfSyncOn();
    // Writes the shown state for `uid`, the account the change started for.
    QCoro::Task<void> save(QString uid);
    QCoro::Task<void> applyAndSave(QString uid, QStringList next);
    QCoro::Task<void> restoreStored(QString uid);
    static QString signedInUid();
    void setTerms(QStringList terms);
    void setEnabledValue(bool enabled);
    void setLoading(bool loading);
    void setError(QString error);
    void setHydrated(bool hydrated);

    QPointer<PersonalizationStore> store_;
    QPointer<CloudSyncController> cloudSync_;
    QStringList terms_;
    bool enabled_ = true;
    bool loading_ = true;
    QString errorMessage_;
    bool hydrated_ = false;
    std::optional<QString> currentUserId_;
    QMetaObject::Connection subscription_;
};
