/*
 * Lets a test build a TopicsScreenModel with no store behind it. The test fills in the
 * std::function members it needs, sources() copies the whole struct into an object that implements
 * TopicsScreenModel::Sources, and that object's overrides call the matching member or give a
 * fallback. Calls go the other way through subscribe, subscribeSort and watchShareCount: the
 * member receives a callback, which the test keeps and calls later to announce a change. Members
 * are tested before the call because an empty std::function throws when called. What the lambdas
 * capture by reference has to outlive the model.
 */
#pragma once

// The topics page's sources in memory: a test sets what it drives; an unset one answers as nothing
// there would (no topics, not loading, nothing selected or done, no texts of the App's own: a
// count's number, an empty date, the orders' message keys, no share counts).
#include "features/topics/topics_screen_model.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct TopicsScreenSourcesTwin {
    using TeamTopicRow = TopicsScreenModel::TeamTopicRow;

    std::function<std::vector<Topic>()> topics;
    std::function<std::vector<TeamTopicRow>()> teamTopics;
    std::function<bool()> teamLoadFailed;
    std::function<std::optional<QString>()> selectedTeam;
    std::function<void(std::optional<QString>)> selectTeam;
    // Read by position: the tests give the team heading first, then the heading of the own topics,
    // then the text of a failed load.
    std::function<QStringList()> teamTexts;
    std::function<bool()> isLoading;
    std::function<std::optional<Topic>()> selected;
    std::function<void(std::optional<Topic>)> select;
    std::function<TopicSortType()> sortType;
    std::function<void(TopicSortType)> setSortType;
    std::function<void()> refresh;
    std::function<void(Topic)> togglePin;
    std::function<void(Topic)> remove;
    std::function<void(QString topicId)> removeTeam;
    std::function<QStringList(const Topic &)> sessionTitles;
    // The member has to keep `changed` for the test to call; when this is unset the callback is
    // dropped and no later change is announced.
    std::function<void(QObject *context, std::function<void()> changed)> subscribe;
    std::function<void(QObject *context, std::function<void()> changed)> subscribeSort;
    std::function<QStringList()> sortNames;
    std::function<QString(int count)> sessionsText;
    std::function<QString(const QDateTime &)> dateText;
    std::function<bool()> shareLinksAvailable;
    // The function returned stops the watch. It is empty when this member is unset, so it has to
    // be tested before it is called.
    std::function<std::function<void()>(QString type, QString targetId, std::function<void(qint64)> onCount)> watchShareCount;

    // A copy: the page keeps what it was built with.
    std::unique_ptr<TopicsScreenModel::Sources> sources() const;
};

namespace topics_screen_twin {

class Sources final : public TopicsScreenModel::Sources {
public:
    // Takes the struct by value, so giving the test's struct another lambda afterwards has no
    // effect here, while changes to what a lambda captured by reference still show.
    explicit Sources(TopicsScreenSourcesTwin t) : t_(std::move(t)) {}

    std::vector<Topic> topics() const override { return t_.topics ? t_.topics() : std::vector<Topic>(); }
    bool isLoading() const override { return t_.isLoading && t_.isLoading(); }
    std::optional<Topic> selected() const override { return t_.selected ? t_.selected() : std::nullopt; }
    void select(std::optional<Topic> topic) override {
        if (t_.select) t_.select(std::move(topic));
    }
    TopicSortType sortType() const override { return t_.sortType ? t_.sortType() : TopicSortType::lastActivity; }
    void setSortType(TopicSortType type) override {
        if (t_.setSortType) t_.setSortType(type);
    }
    void refresh() override {
        if (t_.refresh) t_.refresh();
    }
    void togglePin(Topic topic) override {
        if (t_.togglePin) t_.togglePin(std::move(topic));
    }
    void remove(Topic topic) override {
        if (t_.remove) t_.remove(std::move(topic));
    }
    QStringList sessionTitles(const Topic &topic) const override { return t_.sessionTitles ? t_.sessionTitles(topic) : QStringList(); }
    void subscribe(QObject *context, std::function<void()> changed) override {
        if (t_.subscribe) t_.subscribe(context, std::move(changed));
    }
    void subscribeSort(QObject *context, std::function<void()> changed) override {
        if (t_.subscribeSort) t_.subscribeSort(context, std::move(changed));
    }
    std::vector<TopicsScreenModel::TeamTopicRow> teamTopics() const override {
        return t_.teamTopics ? t_.teamTopics() : std::vector<TopicsScreenModel::TeamTopicRow>();
    }
    bool teamLoadFailed() const override { return t_.teamLoadFailed && t_.teamLoadFailed(); }
    std::optional<QString> selectedTeam() const override { return t_.selectedTeam ? t_.selectedTeam() : std::nullopt; }
    void selectTeam(std::optional<QString> topicId) override {
        if (t_.selectTeam) t_.selectTeam(std::move(topicId));
    }
    void removeTeam(QString topicId) override {
        if (t_.removeTeam) t_.removeTeam(std::move(topicId));
    }
    QStringList teamTexts() const override { return t_.teamTexts ? t_.teamTexts() : QStringList(); }
    // The fallback gives one name per entry of kAllSortTypes, in that order, so the position of a
    // name is the position of its sort type.
    QStringList sortNames() const override {
        if (t_.sortNames) return t_.sortNames();
        QStringList names;
        for (TopicSortType type : topic_list_order::kAllSortTypes) names << QString::fromLatin1(topic_list_order::messageKey(type));
        return names;
    }
    // Without a text the bare number stands: 3 gives "3".
    QString sessionsText(int count) const override { return t_.sessionsText ? t_.sessionsText(count) : QString::number(count); }
    QString dateText(const QDateTime &date) override { return t_.dateText ? t_.dateText(date) : QString(); }
    bool shareLinksAvailable() const override { return t_.shareLinksAvailable && t_.shareLinksAvailable(); }
    std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) override {
        return t_.watchShareCount ? t_.watchShareCount(std::move(type), std::move(targetId), std::move(onCount)) : std::function<void()>();
    }

private:
    TopicsScreenSourcesTwin t_;
};

}  // namespace topics_screen_twin

// Defined down here because make_unique needs the complete class, and inline so that several test
// sources may include the header.
inline std::unique_ptr<TopicsScreenModel::Sources> TopicsScreenSourcesTwin::sources() const {
    return std::make_unique<topics_screen_twin::Sources>(*this);
}

}  // namespace rozi::test
