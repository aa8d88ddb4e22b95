/*
 * Keeps one piece of state, the uid the notice is shown for, in step with the account, the session
 * and the page. Controller and session changes wait for the event loop, a page change is handled
 * at once, and both end in update(), which compares the uid eligible now with the one shown. Only
 * dismiss() acknowledges.
 */
#include "team_topic_build_notice_model.h"

#include "features/topics/shared_topic_controller.h"
#include "runtime/task_helpers.h"

#include <QTimer>

namespace {

// No team topics and no session.
class NoNoticeSources final : public TeamTopicBuildNoticeModel::Sources {
public:
    SharedTopicController *controller() const override { return nullptr; }
    bool sessionBusy() const override { return false; }
    void watchSession(QObject *, std::function<void()>) override {}
};

std::shared_ptr<TeamTopicBuildNoticeModel::Sources> &installed() {
    static std::shared_ptr<TeamTopicBuildNoticeModel::Sources> sources = std::make_shared<NoNoticeSources>();
    return sources;
}

}  // namespace

void TeamTopicBuildNoticeModel::setSources(std::shared_ptr<Sources> sources) {
    installed() = sources ? std::move(sources) : std::make_shared<NoNoticeSources>();
}

TeamTopicBuildNoticeModel::TeamTopicBuildNoticeModel(QObject *parent) : QObject(parent), sources_(installed()) {
    controller_ = sources_->controller();
    // Changes are looked at after the event that caused them, as the notice is pushed after a frame.
    auto later = [this] { QTimer::singleShot(0, this, [this] { update(); }); };
    if (controller_) {
        connect(controller_, &SharedTopicController::accessChanged, this, later);
        connect(controller_, &SharedTopicController::pendingBuildNoticeUidChanged, this, later);
    }
    sources_->watchSession(this, later);
    later();
}

std::optional<QString> TeamTopicBuildNoticeModel::eligibleUid() const {
    if (!controller_ || sources_->sessionBusy()) return std::nullopt;
    const SharedTopicAccess &access = controller_->access();
    // The pending uid must be the signed-in one: a notice pending for "a" while "b" is signed in
    // gives none.
    if (!access.available() || !controller_->pendingBuildNoticeUid() || controller_->pendingBuildNoticeUid() != access.uid)
        return std::nullopt;
    return access.uid;
}

void TeamTopicBuildNoticeModel::setDashboardOnTop(bool onTop) {
    if (dashboardOnTop_ == onTop) return;
    dashboardOnTop_ = onTop;
    emit dashboardOnTopChanged();
    update();
}

void TeamTopicBuildNoticeModel::update() {
    const std::optional<QString> eligible = eligibleUid();
    if (shownUid_) {
        // Differs both when nothing is eligible and when another uid is. Going from "a" to "b"
        // only closes here; "b" opens at a later update. The page is not looked at, so leaving the
        // dashboard does not close an open notice.
        if (eligible != shownUid_) {
            shownUid_.reset();  // withdrawn, not acknowledged
            emit openChanged();
        }
        return;
    }
    if (eligible && dashboardOnTop_) {
        shownUid_ = eligible;
        emit openChanged();
    }
}

void TeamTopicBuildNoticeModel::dismiss() {
    if (!shownUid_) return;
    // Copied, and eligibility read, before the reset and the signal, since the reset destroys the
    // string and handlers of openChanged may change state.
    const QString uid = *shownUid_;
    const bool stillDue = eligibleUid() == uid;
    shownUid_.reset();
    emit openChanged();
    if (stillDue && controller_)
        fireAndForget(controller_->acknowledgeBuildNotice(uid), QStringLiteral("[TeamTopics] Notice acknowledgement failed"),
                      FailureLogLevel::Warning);
}
