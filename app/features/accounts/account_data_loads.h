#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The signed-in account's own data that other features keep, loaded once the first screen is
// chosen (and the topics again when the account's kind changes). A load whose keeper is not there
// fails, so the caller logs it, unless it says otherwise. The App's reaches the services start-up
// made (shell/account_wiring.cpp); tests pass their own. Main thread only.
class AccountDataLoads {
public:
    virtual ~AccountDataLoads() = default;
    // The session contexts, custom session types, custom prompts and vocabulary from this device's stores.
    virtual QCoro::Task<void> loadSessionContexts(QString uid) = 0;
    virtual QCoro::Task<void> loadCustomSessionTypes(QString uid) = 0;
    virtual QCoro::Task<void> loadCustomPrompts(QString uid) = 0;
    virtual QCoro::Task<void> loadCustomVocabulary(QString uid) = 0;
    // The planned sessions from this device's store; false, and nothing loaded, without a keeper.
    virtual QCoro::Task<bool> loadPlannedSessions(QString uid) = 0;
    // Today's calendar learns the account is ready; nothing without one.
    virtual void todayCalendarAccountReady(const QString &uid) = 0;
    virtual QCoro::Task<void> loadTopics() = 0;
    // The topics again; nothing without a keeper.
    virtual QCoro::Task<void> reloadTopics() = 0;
    virtual void loadHighlights() = 0;
    // Resumes once the screen just chosen has shown its first frame, or a short while after when
    // no frame comes: the account's loads then never hold that frame back.
    virtual QCoro::Task<void> screenShown() = 0;
};
