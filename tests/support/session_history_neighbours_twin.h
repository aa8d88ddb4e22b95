/*
 * Answers the calls the session history store makes to other services, with one function field per
 * call. The object handed over is the twin itself and not a copy of a script, so a test that keeps
 * the pointer from make() can set or replace a function between calls. Asynchronous methods are
 * coroutines that test their field and then await its task, and errors raised in them surface when
 * the caller awaits. The team-topic upload and the callable are the two that throw when unset.
 */
#pragma once

// The session history store's neighbours, scripted: each answer a test sets; an unset one answers
// as a missing service does (none, false, nothing done; no cloud functions, no team-topic upload).
#include "features/history/session_history_neighbours.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct SessionHistoryNeighboursTwin final : SessionHistoryNeighbours {
    // Some field names differ from the overrides they serve because a class cannot have a data
    // member and a method of the same name.
    std::function<QString(const QString &uid)> liveSessionCloudIdFor;
    std::function<std::optional<QString>(qint64 localTopicId)> topicCloudIdFor;
    std::function<QCoro::Task<bool>(qint64 localId, bool deleteAudio)> pausedSessionDeletion;
    std::function<QCoro::Task<bool>()> endLiveActivitiesNow;
    std::function<void()> forgetLiveActivity;
    std::function<QCoro::Task<std::optional<bool>>()> askDeleteAudio;
    std::function<QCoro::Task<void>(std::optional<QString> cloudId, qint64 localId)> endLiveActivityFor;
    std::function<std::optional<QString>()> activeSession;
    std::function<QCoro::Task<void>()> clearActive;
    std::function<void(QString cloudId, QString uid)> attachmentsDeleted;
    std::function<QCoro::Task<void>(qint64 localTopicId)> refreshTopic;
    std::function<QCoro::Task<void>(qint64 localId, QString cloudId)> teamTopicUpload;
    std::function<void()> retryICloudUploads;
    std::function<std::optional<QString>()> device;
    std::function<QCoro::Task<firebase::Value>(QString name, firebase::Value data)> callable;

    static std::shared_ptr<SessionHistoryNeighboursTwin> make() { return std::make_shared<SessionHistoryNeighboursTwin>(); }

    std::optional<QString> liveSessionCloudId(const QString &uid) override {
        if (!liveSessionCloudIdFor) return std::nullopt;
        return liveSessionCloudIdFor(uid);
    }
    std::optional<QString> topicCloudIdForLocalId(qint64 id) override { return topicCloudIdFor ? topicCloudIdFor(id) : std::nullopt; }
    QCoro::Task<bool> deletePausedSession(qint64 localId, bool deleteAudio) override {
        if (!pausedSessionDeletion) co_return false;
        co_return co_await pausedSessionDeletion(localId, deleteAudio);
    }
    QCoro::Task<bool> endLiveActivities() override {
        if (!endLiveActivitiesNow) co_return false;
        co_return co_await endLiveActivitiesNow();
    }
    void forgetLiveActivityMeeting() override {
        if (forgetLiveActivity) forgetLiveActivity();
    }
    QCoro::Task<std::optional<bool>> askShouldDeleteAudioFiles() override {
        // An unset function gives an empty optional, which is distinct from a scripted false.
        if (!askDeleteAudio) co_return std::nullopt;
        co_return co_await askDeleteAudio();
    }
    QCoro::Task<void> endLiveActivityForSession(std::optional<QString> cloudId, qint64 localId) override {
        if (endLiveActivityFor) co_await endLiveActivityFor(std::move(cloudId), localId);
    }
    std::optional<QString> activeSessionCloudId() override { return activeSession ? activeSession() : std::nullopt; }
    QCoro::Task<void> clearActiveSession() override {
        if (clearActive) co_await clearActive();
    }
    void sessionAttachmentsDeleted(QString cloudId, QString uid) override {
        if (attachmentsDeleted) attachmentsDeleted(std::move(cloudId), std::move(uid));
    }
    QCoro::Task<void> refreshTopicAfterDeletion(qint64 id) override {
        if (refreshTopic) co_await refreshTopic(id);
    }
    // Looks at the field on each call, so setting or clearing teamTopicUpload switches this answer
    // along with the method below.
    bool canUploadSessionForTeamTopic() const override { return bool(teamTopicUpload); }
    QCoro::Task<void> uploadSessionForTeamTopic(qint64 localId, QString cloudId) override {
        // The check above answers false in this case, so a caller that asks first does not get
        // here. The co_await below makes this a coroutine, so the exception is kept in the task.
        if (!teamTopicUpload) throw std::logic_error("No team-topic upload here");
        co_await teamTopicUpload(localId, std::move(cloudId));
    }
    void retryPendingICloudUploads() override {
        if (retryICloudUploads) retryICloudUploads();
    }
    std::optional<QString> deviceId() override { return device ? device() : std::nullopt; }
    QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) override {
        // Uses runtime_error where the upload above uses logic_error, so a handler for one of the
        // two does not catch the other.
        if (!callable) throw std::runtime_error("No callable service");
        co_return co_await callable(std::move(name), std::move(data));
    }
};
