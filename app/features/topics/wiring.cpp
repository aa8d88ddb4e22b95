// The topics' view of the App: the topic list other features read through the topics ports, over
// the controller start-up hands over.
#include "features/topics/topic_controller.h"
#include "features/topics/app_services.h"
#include "features/topics/ports.h"
#include "features/topics/topic_selection.h"

#include <QPointer>

namespace topics {

namespace {

// The pointer starts null and returns to null when the controller is destroyed, so the functions
// below test it and do nothing or answer none without a controller. A static inside a function is
// built on first use, whatever the order in which other globals are built.
QPointer<TopicController> &installedController() {
    static QPointer<TopicController> controller;
    return controller;
}

// Missing optional values become empty strings, so an empty id or firestoreId here means the topic
// has no usable one; selectListedTopic relies on that.
ListedTopic listedOf(const Topic &t) {
    ListedTopic item;
    item.id = t.id ? QString::number(*t.id) : QString();
    item.name = t.name;
    item.description = t.description;
    item.firestoreId = t.firestoreId.value_or(QString());
    item.color = t.color.value_or(QString());
    item.iconName = t.iconName.value_or(QString());
    item.dominantSessionType = t.dominantSessionType.value_or(QString());
    item.isShared = t.isShared;
    return item;
}

}  // namespace

// Holds the controller without owning it; null uninstalls it.
void installController(TopicController *controller) { installedController() = controller; }

// Answers none both when no controller is installed and when nothing matches. The result is built
// from the match alone, so the controller is not touched after the await.
QCoro::Task<std::optional<ListedTopic>> matchCalendarTopic(QString recurringEventId, QString title) {
    QPointer<TopicController> controller = installedController();
    if (!controller) co_return std::nullopt;
    auto matching = controller->matchCalendarTopic(std::move(recurringEventId), std::move(title));
    const std::optional<TopicMatch> match = co_await std::move(matching);
    if (!match) co_return std::nullopt;
    co_return listedOf(match->topic);
}

// None means no controller; an empty list means a controller without topics.
std::optional<std::vector<ListedTopic>> listedTopics() {
    TopicController *controller = installedController();
    if (!controller) return std::nullopt;
    std::vector<ListedTopic> listed;
    for (const Topic &t : controller->topics()) listed.push_back(listedOf(t));
    return listed;
}

QCoro::Task<void> reloadListedTopics() {
    QPointer<TopicController> controller = installedController();
    if (!controller) co_return;
    auto loading = controller->loadTopics();
    co_await std::move(loading);
}

std::optional<ListedTopic> listedTopicForKey(const QString &key) {
    if (key.isEmpty()) return std::nullopt;
    TopicController *controller = installedController();
    if (!controller) return std::nullopt;
    const std::optional<Topic> found = topic_selection::resolveSelection(controller->topics(), key);
    return found ? std::optional(listedOf(*found)) : std::nullopt;
}

// A blank cloudId is passed on as none, so that it is not looked up as an id.
std::optional<ListedTopic> listedTopicFiledAs(std::optional<qint64> localId, const QString &cloudId) {
    TopicController *controller = installedController();
    if (!controller) return std::nullopt;
    const QString cloud = cloudId.trimmed();
    const std::optional<Topic> found =
        topic_selection::resolveTopic(controller->topics(), std::nullopt, localId, cloud.isEmpty() ? std::nullopt : std::optional(cloud));
    return found ? std::optional(listedOf(*found)) : std::nullopt;
}

void selectListedTopic(const ListedTopic &topic) {
    TopicController *controller = installedController();
    if (!controller) return;
    for (const Topic &t : controller->topics()) {
        // Either id is enough, and the first topic that fits wins. Empty ids are skipped, or a
        // topic whose firestoreId is empty text would match a ListedTopic that has none.
        if ((!topic.id.isEmpty() && t.id && QString::number(*t.id) == topic.id) ||
            (!topic.firestoreId.isEmpty() && t.firestoreId == topic.firestoreId)) {
            controller->setSelectedTopic(t);
            return;
        }
    }
}

}  // namespace topics
