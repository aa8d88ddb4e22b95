/*
 * Gives the saved-context controller its sources as a table of functions plus a class that calls
 * them. Converting the table makes a shared SessionContextSourcesTwin, so the functions have to be
 * set first, while objects they capture by reference stay shared with the test. Synchronous calls
 * fall back to a plain value or do nothing; the two asynchronous ones return a task from a small
 * helper coroutine.
 */
#pragma once

// The saved contexts' sources scripted by tests: each operation a test sets runs its function; one
// it leaves unset answers as an App without that neighbour would (nobody signed in, nothing stored,
// cloud sync off, no files to remove).
#include "features/sessions/session_context_controller.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct SessionContextTwin {
    std::function<QString()> signedInUid;
    std::function<std::vector<StoredSessionContextRecord>(QString)> readRecords;
    std::function<void(QString, QString, firebase::Map, std::optional<firebase::Timestamp>)> putRecord;
    std::function<void(QString, QString)> removeRecord;
    std::function<void(QString, std::optional<QString>)> setDefaultContext;
    std::function<QMetaObject::Connection(QObject *, QString, std::function<void()>)> watch;
    std::function<QCoro::Task<bool>()> cloudSyncInEffect;
    std::function<bool(QString)> isHydrated;
    std::function<QCoro::Task<void>(QString, QString)> deleteContextAttachments;

    // The controller's sources over a copy of these functions.
    operator std::shared_ptr<SessionContextSources>() const;
};

class SessionContextSourcesTwin final : public SessionContextSources {
public:
    explicit SessionContextSourcesTwin(SessionContextTwin twin) : t_(std::move(twin)) { }

    QString signedInUid() override { return t_.signedInUid ? t_.signedInUid() : QString(); }
    std::vector<StoredSessionContextRecord> readRecords(QString uid) override {
        return t_.readRecords ? t_.readRecords(std::move(uid)) : std::vector<StoredSessionContextRecord>{};
    }
    void putRecord(QString uid, QString id, firebase::Map payload, std::optional<firebase::Timestamp> updatedAt) override {
        if (t_.putRecord) t_.putRecord(std::move(uid), std::move(id), std::move(payload), updatedAt);
    }
    void removeRecord(QString uid, QString id) override {
        if (t_.removeRecord) t_.removeRecord(std::move(uid), std::move(id));
    }
    void setDefaultContext(QString uid, std::optional<QString> id) override {
        if (t_.setDefaultContext) t_.setDefaultContext(std::move(uid), std::move(id));
    }
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        return t_.watch ? t_.watch(context, std::move(uid), std::move(onChange)) : QMetaObject::Connection();
    }
    QCoro::Task<bool> cloudSyncInEffect() override {
        // The scripted task is handed on as it is, with no co_await here. If the function is a
        // lambda coroutine with captures, those live in t_, so the twin must outlive the task.
        if (t_.cloudSyncInEffect) return t_.cloudSyncInEffect();
        return off();
    }
    // Unset counts as hydrated; only a function that returns false makes a uid unhydrated.
    bool isHydrated(QString uid) override { return !t_.isHydrated || t_.isHydrated(std::move(uid)); }
    QCoro::Task<void> deleteContextAttachments(QString contextId, QString uid) override {
        if (t_.deleteContextAttachments) return t_.deleteContextAttachments(std::move(contextId), std::move(uid));
        return nothing();
    }

private:
    // A function cannot mix return and co_return, so the methods that forward a task need these
    // coroutines to make their fallback one.
    static QCoro::Task<bool> off() { co_return false; }
    static QCoro::Task<void> nothing() { co_return; }
    SessionContextTwin t_;
};

// Defined after the class because make_shared needs its complete type; inline lets several sources
// include the header.
inline SessionContextTwin::operator std::shared_ptr<SessionContextSources>() const {
    return std::make_shared<SessionContextSourcesTwin>(*this);
}

}  // namespace rozi::test
