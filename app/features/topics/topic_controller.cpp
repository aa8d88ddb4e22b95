#include "features/topics/topic_controller.h"

#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>


TopicController::TopicController(Source source, QObject *parent) : QObject(parent), source_(std::move(source)) {}

QCoro::Task<void> TopicController::initialLoad() {
    std::shared_ptr<AsyncEvent> event = initialLoad_;
    co_await *event;
}

void TopicController::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

QCoro::Task<void> TopicController::loadTopics(bool) {
    QPointer self(this);
    const quint64 generation = generation_;
    setLoading(true);
    std::optional<std::vector<Topic>> read;
    try {
        if (source_.read) {
            auto reading = source_.read();
            read = co_await std::move(reading);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading topics"), e);
        read = std::vector<Topic>();
    }
    if (!self) co_return;
    if (generation != generation_) {
        logger().w(QStringLiteral("User changed during loadTopics (after local query), discarding stale data"));
        co_return;
    }
    if (!read) logger().w(QStringLiteral("No user logged in, clearing topics"));
    topics_ = read ? std::move(*read) : std::vector<Topic>();
    emit topicsChanged();
    setLoading(false);
}

QCoro::Task<void> TopicController::updateTopicStats(qint64 topicId, bool refreshOverview) {
    const bool listed = std::any_of(topics_.begin(), topics_.end(), [topicId](const Topic &t) { return t.id == topicId; });
    if (!listed) {
        logger().w(QStringLiteral("Topic %1 not found in list; skipping stats update").arg(topicId));
        co_return;
    }
    if (!source_.writeStats) co_return;
    auto writing = source_.writeStats(topicId, refreshOverview);
    co_await std::move(writing);
}

QCoro::Task<void> TopicController::updateTopicStatsByFirestoreId(QString topicFirestoreId, bool refreshOverview) {
    const auto found = std::find_if(topics_.begin(), topics_.end(),
                                    [&topicFirestoreId](const Topic &t) { return t.firestoreId == topicFirestoreId; });
    if (topicFirestoreId.isEmpty() || found == topics_.end()) {
        logger().w(QStringLiteral("Topic %1 not found in list; skipping stats update").arg(topicFirestoreId));
        co_return;
    }
    auto updating = updateTopicStats(found->id, refreshOverview);
    co_await std::move(updating);
}

void TopicController::onRegionalServiceReady() {
    auto first = [](QPointer<TopicController> self, std::shared_ptr<AsyncEvent> event) -> QCoro::Task<void> {
        auto loading = self->loadTopics();
        co_await std::move(loading);
        // Whatever the load's outcome, the first load has ended.
        event->set();
    };
    fireAndForget(first(QPointer(this), initialLoad_), QStringLiteral("Topic initialisation failed"));
}

QCoro::Task<void> TopicController::resetUserData() {
    ++generation_;
    topics_.clear();
    emit topicsChanged();
    setLoading(false);
    initialLoad_ = std::make_shared<AsyncEvent>();
    co_return;
}
