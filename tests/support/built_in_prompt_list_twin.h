/*
 * Feeds the built-in prompt list from functions a test supplies, covering what it reads, the
 * hidden flag it writes, and the toast it shows. Reads are answered directly, while the write is
 * awaited and so can be held open or made to fail. The callbacks for changes and for the toast's
 * action go to the test, which calls them to play the outside world or the user.
 */
#pragma once

// The built-in prompt list's sources, scripted with the old member names: an unset one answers as a
// missing neighbour did (an empty type, nothing hidden, no id, nobody signed in, no write, no
// subscription, no toast). The script converts to the list's sources.
#include "features/meeting_types/built_in_prompt_list_model.h"

#include <functional>
#include <memory>

struct BuiltInPromptListTwin final : BuiltInPromptListSources {
    struct Script {
        std::function<MeetingType(QString id)> meetingType;
        std::function<QStringList(QString typeId)> hiddenPromptsFor;
        std::function<QString(QString typeId, QString shortPrompt)> stablePromptId;
        std::function<QString()> currentUserId;
        std::function<QCoro::Task<void>(QString typeId, QString stableId, bool hidden)> setPromptHidden;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchVisibility;
        std::function<void(QString title, QString actionLabel, std::function<void()> onAction)> successToast;
        // Copies the script into a new twin, so the functions must be set before the conversion.
        operator std::shared_ptr<BuiltInPromptListSources>() const { return std::make_shared<BuiltInPromptListTwin>(*this); }
    };
    explicit BuiltInPromptListTwin(Script script) : s(std::move(script)) {}

    MeetingType meetingType(QString id) override { return s.meetingType ? s.meetingType(id) : MeetingType{}; }
    QStringList hiddenPromptsFor(QString typeId) override { return s.hiddenPromptsFor ? s.hiddenPromptsFor(typeId) : QStringList(); }
    QString stablePromptId(QString typeId, QString shortPrompt) override {
        return s.stablePromptId ? s.stablePromptId(typeId, shortPrompt) : QString();
    }
    QString currentUserId() override { return s.currentUserId ? s.currentUserId() : QString(); }
    QCoro::Task<void> setPromptHidden(QString typeId, QString stableId, bool hidden) override {
        // Without a function the write counts as successful at once, and nothing is stored for
        // hiddenPromptsFor to return later.
        if (!s.setPromptHidden) co_return;
        // QCoro tasks start running when called, so the test's function has seen the arguments
        // before the list awaits anything.
        QCoro::Task<void> saving = s.setPromptHidden(std::move(typeId), std::move(stableId), hidden);
        co_await std::move(saving);
    }
    QMetaObject::Connection watchVisibility(QObject *context, std::function<void()> changed) override {
        // The default Connection is invalid, and `changed` is then never called.
        return s.watchVisibility ? s.watchVisibility(context, std::move(changed)) : QMetaObject::Connection();
    }
    void successToast(QString title, QString actionLabel, std::function<void()> onAction) override {
        // When set, the function receives `onAction` and can run it as a press of the button; when
        // unset, the action is dropped with the toast.
        if (s.successToast) s.successToast(std::move(title), std::move(actionLabel), std::move(onAction));
    }

    Script s;
};
