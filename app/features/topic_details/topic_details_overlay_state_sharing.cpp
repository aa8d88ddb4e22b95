// An own topic's sharing on its screen: whether it can be shared by invitation, the live count of
// its active shares for the header's chips, and "Invite to Topic", which opens the share sheet.
#include "features/topic_details/topic_details_overlay_state.h"

#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <utility>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

}  // namespace

TopicDetailsOverlayState::~TopicDetailsOverlayState() {
    if (stopShareCount_) stopShareCount_();
    if (team_) team_->disposePruning();
    // The chat, a child deleted after this object's members, no longer reads their list.
    chat_->setSessionsSource(nullptr);
}

QString TopicDetailsOverlayState::shareTargetId() const {
    if (currentTopic_.firestoreId && !currentTopic_.firestoreId->isEmpty()) return *currentTopic_.firestoreId;
    if (currentTopic_.id) return QString::number(*currentTopic_.id);
    return QString();
}

bool TopicDetailsOverlayState::canInvite() const { return currentTopic_.isOwn() && src().shareLinksAvailable(); }

QString TopicDetailsOverlayState::outgoingShareText() const {
    return outgoingShareCount_ >= 1 ? texts().teammateShareShared(int(outgoingShareCount_)) : QString();
}

void TopicDetailsOverlayState::followShareCount() {
    // Shares are counted for an own topic that is opened; a shared or team topic shows its badge instead.
    const QString target = opened_ && currentTopic_.isOwn() ? shareTargetId() : QString();
    if (target == shareCountTarget_ && (stopShareCount_ || target.isEmpty())) {
        emit sharingChanged();  // the account's kind may have changed with the topic's record
        return;
    }
    if (stopShareCount_) std::exchange(stopShareCount_, {})();
    shareCountTarget_ = target;
    outgoingShareCount_ = 0;
    if (!target.isEmpty()) {
        QPointer<TopicDetailsOverlayState> self(this);
        stopShareCount_ = src().watchShareCount(QStringLiteral("topic"), target, [self, target](qint64 count) {
            // A count of an earlier topic's id that arrives after the switch is dropped.
            if (!self || self->shareCountTarget_ != target || self->outgoingShareCount_ == count) return;
            self->outgoingShareCount_ = count;
            emit self->sharingChanged();
        });
    }
    emit sharingChanged();
}

void TopicDetailsOverlayState::showPeopleSettings() {
    if (!currentTopic_.orgId) return;
    selectTab(QStringLiteral("settings"));
    ++peopleFocusRequest_;
    emit peopleFocusRequested();
}

void TopicDetailsOverlayState::confirmDeleteTopic() {
    // Only a team topic the user may delete offers it here; own topics delete from their settings.
    const QString teamId = currentTopic_.firestoreId.value_or(QString());
    if (!currentTopic_.orgId || !src().teamCanManage(teamId)) return;
    emit deleteConfirmationRequested();
}

void TopicDetailsOverlayState::invite() {
    // Only an own topic is shared from here: an invite-shared topic is another user's, a team
    // topic the organisation's.
    if (!canInvite()) return;
    const QString target = shareTargetId();
    if (target.isEmpty()) {
        logger().w(QStringLiteral("[TopicDetails] Topic ID unavailable for invite - id: ") +
                   (currentTopic_.id ? QString::number(*currentTopic_.id) : QStringLiteral("null")) + QStringLiteral(", firestoreId: ") +
                   currentTopic_.firestoreId.value_or(QStringLiteral("null")) + QStringLiteral(", platform: native"));
        ToastService::showError(texts().error(), ToastService::described(texts().unexpectedError()));
        return;
    }
    emit inviteRequested(target, currentTopic_.name);
}
