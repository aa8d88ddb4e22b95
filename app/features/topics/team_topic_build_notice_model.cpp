#include "team_topic_build_notice_model.h"

#include "features/topics/shared_topic_controller.h"
#include "runtime/task_helpers.h"

#include <QTimer>

namespace {
TeamTopicBuildNoticeModel::Environment &environment() {
    static TeamTopicBuildNoticeModel::Environment env;
    return env;
}
}  // namespace

void TeamTopicBuildNoticeModel::setEnvironment(Environment env) { environment() = std::move(env); }

TeamTopicBuildNoticeModel::TeamTopicBuildNoticeModel(QObject *parent) : QObject(parent), env_(environment()) {
    controller_ = env_.controller ? env_.controller() : nullptr;
    // Changes are looked at after the event that caused them, as the notice is pushed after a frame.
    auto later = [this] { QTimer::singleShot(0, this, [this] { update(); }); };
    if (controller_) {
        connect(controller_, &SharedTopicController::accessChanged, this, later);
        connect(controller_, &SharedTopicController::pendingBuildNoticeUidChanged, this, later);
    }
    if (env_.watchSession) env_.watchSession(this, later);
    later();
}

std::optional<QString> TeamTopicBuildNoticeModel::eligibleUid() const {
    if (!controller_ || (env_.sessionBusy && env_.sessionBusy())) return std::nullopt;
    const SharedTopicAccess &access = controller_->access();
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
    const QString uid = *shownUid_;
    const bool stillDue = eligibleUid() == uid;
    shownUid_.reset();
    emit openChanged();
    if (stillDue && controller_)
        fireAndForget(controller_->acknowledgeBuildNotice(uid), QStringLiteral("[TeamTopics] Notice acknowledgement failed"),
                      FailureLogLevel::Warning);
}
