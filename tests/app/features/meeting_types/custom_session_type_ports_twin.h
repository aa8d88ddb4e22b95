/*
 * Turns a bundle of optional std::function hooks into the two port objects that a
 * CustomSessionTypeController is built with. A test assigns the hooks it needs, then calls store()
 * and setup(); each call copies the whole bundle into a new adapter, whose overrides forward to
 * the hooks. A hook assigned after that call doesn't reach an adapter already made, while state
 * that a hook captures by pointer or reference stays shared by the copies. The adapters test a
 * hook before calling it, since calling an empty std::function would throw std::bad_function_call.
 */
#pragma once

// The custom session type controller's store and setup in memory: a test sets the operations it
// drives; an unset one answers as nothing there would (nobody signed in, no records, no events,
// sync off, no model to ask, the built-in English types, the dialog cancelled).
#include "features/meeting_types/custom_session_type_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct CustomSessionTypePortsTwin {
    using Controller = CustomSessionTypeController;

    std::function<QString()> signedInUid;
    std::function<QCoro::Task<std::vector<CustomSessionTypeController::StoredRecord>>(QString uid)> readRecords;
    std::function<void(QString uid, QString id, firebase::Map payload)> putRecord;
    std::function<void(QString uid, QString id)> removeRecord;
    std::function<QMetaObject::Connection(QObject *context, QString uid, std::function<void()> onChange)> watch;
    std::function<QCoro::Task<bool>()> cloudSyncInEffect;
    std::function<bool(QString uid)> isHydrated;
    std::function<QString()> interfaceLanguage;
    CustomSessionTypeInterpreter::LlmCall llmCall;
    std::function<CustomSessionTypeInterpreter::BuiltInTypes()> builtInTypes;
    std::function<QCoro::Task<std::optional<QString>>()> openCreateDialog;

    std::unique_ptr<Controller::Store> store() const;
    std::unique_ptr<Controller::Setup> setup() const;
};

namespace custom_session_type_twin {

// T{} is false for bool, an empty vector for the records and an empty optional for the dialog, so
// one template serves these asynchronous fallbacks.
template <typename T>
inline QCoro::Task<T> none() {
    co_return T{};
}
inline QCoro::Task<QString> noCall() {
    throw std::runtime_error("no language-model call");
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // comes out where the task is awaited, not at the call.
    co_return QString();
}

// Copies: a controller keeps what it was built with, as it kept its wiring.
class Store final : public CustomSessionTypeController::Store {
public:
    explicit Store(CustomSessionTypePortsTwin t) : t_(std::move(t)) {}
    QString signedInUid() const override { return t_.signedInUid ? t_.signedInUid() : QString(); }
    QCoro::Task<std::vector<CustomSessionTypeController::StoredRecord>> readRecords(QString uid) override {
        if (t_.readRecords) return t_.readRecords(std::move(uid));
        return none<std::vector<CustomSessionTypeController::StoredRecord>>();
    }
    void putRecord(QString uid, QString id, firebase::Map payload) override {
        // Nothing is caught here, so a hook that throws plays a store that refuses the write.
        // Without a hook the payload is dropped.
        if (t_.putRecord) t_.putRecord(std::move(uid), std::move(id), std::move(payload));
    }
    void removeRecord(QString uid, QString id) override {
        if (t_.removeRecord) t_.removeRecord(std::move(uid), std::move(id));
    }
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        // A default-made Connection tests false, and disconnecting it does nothing. onChange is
        // then dropped and never called.
        return t_.watch ? t_.watch(context, std::move(uid), std::move(onChange)) : QMetaObject::Connection();
    }
    QCoro::Task<bool> cloudSyncInEffect() override { return t_.cloudSyncInEffect ? t_.cloudSyncInEffect() : none<bool>(); }
    bool isHydrated(QString uid) const override { return t_.isHydrated && t_.isHydrated(std::move(uid)); }

private:
    CustomSessionTypePortsTwin t_;
};

class Setup final : public CustomSessionTypeController::Setup {
public:
    explicit Setup(CustomSessionTypePortsTwin t) : t_(std::move(t)) {}
    QString interfaceLanguage() const override { return t_.interfaceLanguage ? t_.interfaceLanguage() : QString(); }
    QCoro::Task<QString> sendSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent) override {
        if (t_.llmCall) return t_.llmCall(std::move(request), std::move(intent));
        // Unlike the other fallbacks this one fails, so a test that reaches the model without
        // setting llmCall gets an error instead of an empty answer.
        return noCall();
    }
    CustomSessionTypeInterpreter::BuiltInTypes builtInTypes() const override {
        return t_.builtInTypes ? t_.builtInTypes() : CustomSessionTypeInterpreter::defaultBuiltInTypes();
    }
    QCoro::Task<std::optional<QString>> openCreateDialog() override {
        return t_.openCreateDialog ? t_.openCreateDialog() : none<std::optional<QString>>();
    }

private:
    CustomSessionTypePortsTwin t_;
};

}  // namespace custom_session_type_twin

// Defined down here because make_unique needs the complete adapter class, and inline because the
// header may be included by several sources.
inline std::unique_ptr<CustomSessionTypeController::Store> CustomSessionTypePortsTwin::store() const {
    return std::make_unique<custom_session_type_twin::Store>(*this);
}
inline std::unique_ptr<CustomSessionTypeController::Setup> CustomSessionTypePortsTwin::setup() const {
    return std::make_unique<custom_session_type_twin::Setup>(*this);
}

}  // namespace rozi::test
