#include "features/topics/topics_screen_model.h"

#include "runtime/clock.h"

TopicsScreenModel::TopicsScreenModel(QObject *parent) : TopicsScreenModel(appEnvironment(), parent) {}

TopicsScreenModel::TopicsScreenModel(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    if (env_.subscribe) env_.subscribe(this, [this] { rebuild(); });
    rebuild();
}

std::vector<TopicsScreenModel::Row> TopicsScreenModel::rowsWithYearDividers(const std::vector<Topic> &topics, int currentYear) {
    std::vector<Row> rows;
    std::optional<int> previous;
    for (int i = 0; i < int(topics.size()); ++i) {
        const int year = topics[i].updatedAt.toLocalTime().date().year();
        if (year != currentYear && (!previous || *previous != year)) rows.push_back(Row{year, -1});
        rows.push_back(Row{std::nullopt, i});
        previous = year;
    }
    return rows;
}

void TopicsScreenModel::rebuild() {
    topics_ = env_.topics ? env_.topics() : std::vector<Topic>();
    rows_.clear();
    const int year = Clock::instance().now().toLocalTime().date().year();
    for (const Row &row : rowsWithYearDividers(topics_, year)) {
        QVariantMap item;
        if (row.year) {
            item[QStringLiteral("kind")] = QStringLiteral("divider");
            item[QStringLiteral("label")] = QString::number(*row.year);
        } else {
            const Topic &t = topics_[std::size_t(row.topic)];
            item[QStringLiteral("kind")] = QStringLiteral("topic");
            item[QStringLiteral("index")] = row.topic;
            item[QStringLiteral("name")] = t.name;
            item[QStringLiteral("description")] = t.description.value_or(QString());
            item[QStringLiteral("color")] = t.color ? QStringLiteral("#") + *t.color : QString();
            item[QStringLiteral("starred")] = t.isStarred;
            item[QStringLiteral("sessions")] = env_.sessionsText ? env_.sessionsText(int(t.sessionCount)) : QString::number(t.sessionCount);
        }
        rows_.push_back(item);
    }
    emit changed();
}

bool TopicsScreenModel::isLoading() const { return env_.isLoading && env_.isLoading(); }

QStringList TopicsScreenModel::sortNames() const {
    if (env_.sortNames) return env_.sortNames();
    QStringList names;
    for (TopicSortType type : topic_list_order::kAllSortTypes) names << QString::fromLatin1(topic_list_order::messageKey(type));
    return names;
}

int TopicsScreenModel::sortIndex() const {
    const TopicSortType current = env_.sortType ? env_.sortType() : TopicSortType::lastActivity;
    for (int i = 0; i < int(std::size(topic_list_order::kAllSortTypes)); ++i)
        if (topic_list_order::kAllSortTypes[i] == current) return i;
    return 0;
}

bool TopicsScreenModel::hasSelection() const { return env_.selected && env_.selected().has_value(); }

QVariantMap TopicsScreenModel::detail() const {
    QVariantMap detail;
    const std::optional<Topic> topic = env_.selected ? env_.selected() : std::nullopt;
    if (!topic) return detail;
    const QStringList titles = env_.sessionTitles ? env_.sessionTitles(*topic) : QStringList();
    detail[QStringLiteral("name")] = topic->name;
    // What the topic details screen opens the topic by: its cloud id, else its local id.
    detail[QStringLiteral("key")] = topic->firestoreId && !topic->firestoreId->isEmpty() ? *topic->firestoreId
                                                                                         : (topic->id ? QString::number(*topic->id) : QString());
    detail[QStringLiteral("description")] = topic->description.value_or(QString());
    detail[QStringLiteral("color")] = topic->color ? QStringLiteral("#") + *topic->color : QString();
    detail[QStringLiteral("sessions")] = env_.sessionsText ? env_.sessionsText(int(titles.size())) : QString::number(titles.size());
    detail[QStringLiteral("sessionTitles")] = titles;
    // Where the open topic is in the list (for its edit button), -1 when it is not listed.
    int index = -1;
    for (int i = 0; i < int(topics_.size()) && index < 0; ++i) {
        const Topic &t = topics_[std::size_t(i)];
        if (topic->id ? t.id == topic->id : (topic->firestoreId && t.firestoreId == topic->firestoreId)) index = i;
    }
    detail[QStringLiteral("index")] = index;
    return detail;
}

void TopicsScreenModel::setExtraLarge(bool value) {
    if (extraLarge_ == value) return;
    extraLarge_ = value;
    emit changed();
}

std::optional<Topic> TopicsScreenModel::topicAt(int index) const {
    if (index < 0 || index >= int(topics_.size())) return std::nullopt;
    return topics_[std::size_t(index)];
}

void TopicsScreenModel::refresh() {
    if (env_.refresh) env_.refresh();
}

void TopicsScreenModel::setSortIndex(int index) {
    if (index < 0 || index >= int(std::size(topic_list_order::kAllSortTypes)) || !env_.setSortType) return;
    env_.setSortType(topic_list_order::kAllSortTypes[index]);
}

void TopicsScreenModel::open(int topicIndex) {
    if (const auto topic = topicAt(topicIndex); topic && env_.select) env_.select(topic);
}

void TopicsScreenModel::close() {
    if (env_.select) env_.select(std::nullopt);
}

void TopicsScreenModel::togglePin(int topicIndex) {
    if (const auto topic = topicAt(topicIndex); topic && env_.togglePin) env_.togglePin(*topic);
}

void TopicsScreenModel::remove(int topicIndex) {
    if (const auto topic = topicAt(topicIndex); topic && env_.remove) env_.remove(*topic);
}
