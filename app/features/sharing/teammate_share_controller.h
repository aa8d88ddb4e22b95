#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/sharing/teammate_share_records.h"
#include "features/sharing/teammate_share_service.h"

namespace sharing {

// The signed-in user's standing in their organisation, as teammate shares need it.
struct TeamAccess {
    QString uid;
    QString orgId;
    QString role;
    bool cloudSyncOn = false;
    // Unknown until the organisation's policy is loaded.
    std::optional<bool> policyEnforcesOff;
    // A member of a team whose policy is known and does not force cloud sync off.
    bool available() const { return !uid.isEmpty() && !orgId.isEmpty() && policyEnforcesOff.has_value() && !*policyEnforcesOff; }
    bool operator==(const TeamAccess &) const = default;
};

// Where the team access comes from; `accountGeneration` rises with every per-account reset.
class TeamAccessSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual TeamAccess access() const = 0;
    virtual quint64 accountGeneration() const = 0;
signals:
    void accessChanged();
};

// The sessions teammates shared with the signed-in user: the list, the selected one, its
// projection and how opening it went. Follows the team access, drops everything when the account
// changes and reloads when the App comes back to the foreground. Every wait re-checks the account
// (generation, orgId, uid) and its own list or selection generation and drops stale results.
class TeammateShareController : public QObject {
    Q_OBJECT
public:
    TeammateShareController(TeamAccessSource *access, std::shared_ptr<TeammateShareService> service, QObject *parent = nullptr);
    ~TeammateShareController() override;

    const std::vector<TeammateShare> &shares() const { return shares_; }
    const std::optional<TeammateShareLocator> &selection() const { return selection_; }
    const std::optional<SharedSessionProjection> &detail() const { return detail_; }
    TeammateOpenState openState() const { return openState_; }
    bool truncated() const { return truncated_; }
    int revocations() const { return revocations_; }
    const TeammateShare *shareFor(const TeammateShareLocator &locator) const;
    bool canRefresh() const;

    // Follows `access` from now on (the controller's own child, or one that outlives it).
    void setAccessSource(TeamAccessSource *access);
    TeamAccessSource *accessSource() const { return access_; }

    QCoro::Task<void> reload();
    QCoro::Task<void> open(TeammateShareLocator locator);
    void closeSelection();
    // The App came back to the foreground.
    void onResumed();

signals:
    void sharesChanged();
    void selectionChanged();
    void detailChanged();
    void revocationsChanged();

private:
    struct Account {
        quint64 generation = 0;
        QString orgId;
        QString uid;
        bool operator==(const Account &) const = default;
    };
    Account account() const;
    bool isCurrentAccount(const Account &record) const;
    void accessChanged();
    void clear();
    void revokeSelection();
    void setOpenState(TeammateOpenState state);

    QPointer<TeamAccessSource> access_;
    std::shared_ptr<TeammateShareService> service_;
    std::vector<TeammateShare> shares_;
    std::optional<TeammateShareLocator> selection_;
    std::optional<SharedSessionProjection> detail_;
    TeammateOpenState openState_ = TeammateOpenState::Loading;
    bool truncated_ = false;
    int revocations_ = 0;
    std::optional<Account> lastAccount_;
    quint64 listGeneration_ = 0;
    quint64 selectionGeneration_ = 0;
    bool closed_ = false;
};

}  // namespace sharing
