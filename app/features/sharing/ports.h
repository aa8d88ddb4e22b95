#pragma once

#include "core/models/session_filter.h"

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QObject;
class ShareController;

// What the sessions list asks of the sessions teammates share with the user: whether any are
// loaded or one is open, closing it, and joining them into the list's rows.
namespace sharing {

class TeammateShareList {
public:
    virtual ~TeammateShareList() = default;
    virtual bool hasRows() const = 0;
    virtual bool hasSelection() const = 0;
    virtual void closeSelection() = 0;
    // The rows with the shares that pass the filter joined and all sorted by date (newest first
    // unless `oldestFirst`); the rows unchanged when none is loaded or the filter has a topic,
    // session-type or date condition.
    virtual std::vector<nlohmann::ordered_json> merge(std::vector<nlohmann::ordered_json> rows, const SessionFilter &filter,
                                                      bool oldestFirst) const = 0;
    // A tap on a merged teammate row (one whose "_teammate_share" is true): opens its share, or
    // closes it when it is the open one; nothing during bulk selection.
    virtual void tapRow(const nlohmann::ordered_json &row, bool selectionMode) = 0;
    // Which teammate row is open ("owner uid/session id"), if one is.
    virtual std::optional<QString> openKey() const = 0;
    // The last listing was cut to the most recent shares.
    virtual bool truncated() const = 0;
    // Called whenever the shares, the open one or its state change.
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
    // Lists the shares afresh (the list's own refresh waits for it).
    virtual QCoro::Task<void> refresh() { co_return; }
};

// Until teammate shares are listed: none is loaded, none is open.
class NoTeammateShares final : public TeammateShareList {
public:
    bool hasRows() const override { return false; }
    bool hasSelection() const override { return false; }
    void closeSelection() override {}
    void tapRow(const nlohmann::ordered_json &, bool) override {}
    std::optional<QString> openKey() const override { return std::nullopt; }
    bool truncated() const override { return false; }
    void setOnChanged(std::function<void()>) override {}
    std::vector<nlohmann::ordered_json> merge(std::vector<nlohmann::ordered_json> rows, const SessionFilter &, bool) const override {
        return rows;
    }
};

}  // namespace sharing

namespace sharing {

// What the account screen's sharing section reads of the App: the share controller and the team's
// cloud-sync policy, either of which may come and go while the screen is open.
class ShareManagementSources {
public:
    virtual ~ShareManagementSources() = default;
    // The share controller; null until it is registered.
    virtual ShareController *shareController() const = 0;
    // Whether the signed-in account is an organisation's, and whether its admin turned sharing
    // outside the team off.
    virtual bool isOrgAccount() const = 0;
    virtual bool outsideSharingDisabled() const = 0;
    // Calls `changed`, while `context` lives, whenever the controller or the policy comes, goes or
    // the policy changes.
    virtual void watch(QObject *context, std::function<void()> changed) = 0;
};

}  // namespace sharing
