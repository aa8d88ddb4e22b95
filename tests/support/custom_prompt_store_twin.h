#pragma once

// The custom prompts' store and account, scripted with the old member names: each answer a test
// sets runs its function; one it leaves unset goes to `base` when one is given (the App's store,
// say), else answers as a missing neighbour did (nobody signed in, nothing stored, sync off,
// nothing to follow). The script converts to the controller's store.
#include "features/meeting_types/custom_prompt_controller.h"

#include <functional>
#include <memory>

struct CustomPromptStoreTwin final : CustomPromptController::Store {
    using Records = std::vector<std::pair<QString, nlohmann::ordered_json>>;
    struct Script {
        std::function<QString()> signedInUid;
        std::function<Records(QString uid)> read;
        std::function<void(QString uid, QString id, nlohmann::ordered_json payload)> put;
        std::function<void(QString uid, QString id)> remove;
        std::function<void(QString uid, QStringList ids)> reorder;
        std::function<bool(QString uid)> isHydrated;
        std::function<QCoro::Task<bool>()> syncOn;
        std::function<QMetaObject::Connection(QObject *context, std::function<void(QString uid)> changed)> watch;
        std::shared_ptr<CustomPromptController::Store> base = CustomPromptController::noStore();
        operator std::shared_ptr<CustomPromptController::Store>() const { return std::make_shared<CustomPromptStoreTwin>(*this); }
    };
    explicit CustomPromptStoreTwin(Script script) : s(std::move(script)) {}

    QString signedInUid() override { return s.signedInUid ? s.signedInUid() : s.base->signedInUid(); }
    Records read(QString uid) override { return s.read ? s.read(std::move(uid)) : s.base->read(std::move(uid)); }
    void put(QString uid, QString id, nlohmann::ordered_json payload) override {
        if (s.put) s.put(std::move(uid), std::move(id), std::move(payload));
        else s.base->put(std::move(uid), std::move(id), std::move(payload));
    }
    void remove(QString uid, QString id) override {
        if (s.remove) s.remove(std::move(uid), std::move(id));
        else s.base->remove(std::move(uid), std::move(id));
    }
    void reorder(QString uid, QStringList ids) override {
        if (s.reorder) s.reorder(std::move(uid), std::move(ids));
        else s.base->reorder(std::move(uid), std::move(ids));
    }
    bool isHydrated(QString uid) override { return s.isHydrated ? s.isHydrated(std::move(uid)) : s.base->isHydrated(std::move(uid)); }
    QCoro::Task<bool> syncOn() override { return s.syncOn ? s.syncOn() : s.base->syncOn(); }
    QMetaObject::Connection watch(QObject *context, std::function<void(QString uid)> changed) override {
        return s.watch ? s.watch(context, std::move(changed)) : s.base->watch(context, std::move(changed));
    }

    Script s;
};
