#pragma once

#include "core/models/planned_session.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <firebase/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The signed-in user's planned sessions, held sorted in memory and written through the
// personalization store (kind "plannedSession", mirrored to the cloud). It follows the store's
// changes, so plans edited on another device show at once, and it owns which planned-session page
// is open and the open editor's close-and-save handler.
class PlannedSessionsController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QVariantList plans READ plansVariant NOTIFY plansChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(QObject *pageModel READ pageModel NOTIFY pageChanged)
public:
    using StoredRecord = std::pair<QString, nlohmann::ordered_json>;

    // What the controller reads and writes: the signed-in account and the user's plan records.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString signedInUid() const = 0;
        // Calls `changed` whenever the signed-in account changes, while `context` lives.
        virtual QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) = 0;
        // The user's live records of this kind, most recently updated first (store errors propagate).
        virtual std::vector<StoredRecord> readRecords(QString uid) = 0;
        // Writes one record, marked for upload, with `updatedAt` as its time (throws without a store).
        virtual void putRecord(QString uid, QString id, nlohmann::ordered_json payload, firebase::Timestamp updatedAt) = 0;
        // Tombstones one record (the tombstone syncs; throws without a store).
        virtual void removeRecord(QString uid, QString id) = 0;
        // Calls `onChange` after every write of `uid`'s records of this kind while `context` lives.
        virtual QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) = 0;
    };
    // Nobody signed in and no store: no plans, and a write fails.
    static std::shared_ptr<Sources> noSources();
    // The open editor's close-and-save; `dismiss` closes the whole surface that hosts it.
    using EditorCloser = std::function<QCoro::Task<void>(bool dismiss)>;

    static constexpr qint64 kDueSeconds = 600;

    // Over noSources().
    explicit PlannedSessionsController(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit PlannedSessionsController(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~PlannedSessionsController() override;

    void onInit() override;
    void onClose() override;
    // Binds `uid` (a no-op when already bound).
    virtual QCoro::Task<void> loadFromStore(QString uid);
    QCoro::Task<void> resetUserData() override;

    const std::vector<PlannedSession> &plans() const { return plans_; }
    QVariantList plansVariant() const;
    QString currentUid() const;
    std::optional<PlannedSession> byId(const QString &id) const;
    // The only plan whose planned start lies within 600 s of now; none when none or several.
    std::optional<PlannedSession> dueWithin() const;
    // The same rule over any list of plans at `time`.
    static std::optional<PlannedSession> dueWithin(const std::vector<PlannedSession> &plans, const QDateTime &time);

    // Validates, stamps `updatedAt` and stores the plan; returns the stored plan. Throws
    // std::invalid_argument / std::logic_error for a blank title, nobody signed in or another
    // account than `expectedUid`, and PlannedSessionGone when `requireExisting` finds no plan.
    QCoro::Task<PlannedSession> save(PlannedSession plan, bool requireExisting = false,
                                     std::optional<QString> expectedUid = std::nullopt);
    QCoro::Task<void> deletePlan(QString id, std::optional<QString> expectedUid = std::nullopt);
    // The same without waiting (the store writes at once).
    void deleteNow(const QString &id, const std::optional<QString> &expectedUid = std::nullopt);

    // The page of the planned-session page layer: "" for none, else the page's name ("editor",
    // "week"), with the page's own model, which the controller owns until the page is replaced or
    // closed.
    const QString &page() const { return page_; }
    QObject *pageModel() const { return pageModel_; }
    void openPage(const QString &page, QObject *model = nullptr);
    Q_INVOKABLE void closePage();
    // Lets an open editor save and close first; otherwise closes the page.
    QCoro::Task<void> requestClosePage(bool dismiss = true);
    // The editor registers its handler; clearing takes effect only for the handler's own token.
    int setEditorCloser(EditorCloser closer);
    void clearEditorCloser(int token);
    bool hasEditorCloser() const { return bool(editorCloser_); }

    // A plan's screen form (times as milliseconds, absent values as null).
    static QVariantMap planVariant(const PlannedSession &plan);

signals:
    void plansChanged();
    void pageChanged();

private:
    void bindAccount(std::optional<QString> uid);
    void reloadInBackground(QString uid);
    // Reads and decodes the bound user's plans; false when the result no longer counts.
    bool reload(const QString &uid);
    void setPlans(std::vector<PlannedSession> plans);
    QString signedInUid() const;

    std::shared_ptr<Sources> sources_;
    std::vector<PlannedSession> plans_;
    std::optional<QString> boundUid_;
    quint64 generation_ = 0;
    bool closed_ = false;
    QMetaObject::Connection authSubscription_;
    QMetaObject::Connection storeSubscription_;
    QString page_;
    QPointer<QObject> pageModel_;
    EditorCloser editorCloser_;
    int editorToken_ = 0;
};
