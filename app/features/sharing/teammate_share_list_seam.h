#pragma once

#include <QTimeZone>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/sharing/ports.h"
#include "features/sharing/teammate_share_controller.h"

namespace sharing {

// The joint between the sessions list and the teammate shares: merges them into the list's rows,
// marks their rows, opens and closes them, and keeps their selection and the list's own apart.
class TeammateShareListSeam final : public TeammateShareList {
public:
    // `onOpenTeammate` clears the list's own selection before a teammate share opens.
    TeammateShareListSeam(TeammateShareController *controller, std::function<void()> onOpenTeammate = {});
    ~TeammateShareListSeam() override;

    bool hasRows() const override;
    bool hasSelection() const override;
    void closeSelection() override;
    std::vector<nlohmann::ordered_json> merge(std::vector<nlohmann::ordered_json> rows, const SessionFilter &filter,
                                              bool oldestFirst) const override;
    std::optional<QString> openKey() const override;
    bool truncated() const override { return controller_ && controller_->truncated(); }
    void setOnChanged(std::function<void()> onChanged) override;
    bool canRefresh() const;
    QCoro::Task<void> refresh() override;
    // Opens the share a teammate row names (nothing during bulk selection); a second tap on the
    // open one closes it.
    void tapRow(const nlohmann::ordered_json &row, bool selectionMode) override;
    TeammateShareController *controller() const { return controller_; }

    static bool isTeammateRow(const nlohmann::ordered_json &row);
    // The row's share, or nullopt for any other row.
    static std::optional<TeammateShareLocator> locatorOf(const nlohmann::ordered_json &row);
    // The list row of a share: marked, dated by its start (else when it was shared) in local time
    // without a zone, its duration rounded to whole minutes.
    static nlohmann::ordered_json rowFor(const TeammateShare &share);
    // The same row with its date in `localZone` (the system's zone, looked up once per list).
    static nlohmann::ordered_json rowFor(const TeammateShare &share, const QTimeZone &localZone);
    // The rows joined and sorted by date; a pure function of its inputs.
    static std::vector<nlohmann::ordered_json> mergeRows(std::vector<nlohmann::ordered_json> rows,
                                                         const std::vector<TeammateShare> &shares, const SessionFilter &filter,
                                                         bool oldestFirst);

private:
    QPointer<TeammateShareController> controller_;
    std::function<void()> onOpenTeammate_;
    std::shared_ptr<std::function<void()>> onChanged_ = std::make_shared<std::function<void()>>();
    QMetaObject::Connection connections_[3];
};

}  // namespace sharing
