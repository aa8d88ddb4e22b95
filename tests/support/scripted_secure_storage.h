#pragma once

// A secure storage whose keychain can refuse removals and writes a given number of times, or hold
// writes or removals open until the test lets them finish (a keyring prompt nobody has answered
// yet).

#include "runtime/async_event.h"
#include "runtime/secure_storage.h"

#include <memory>
#include <utility>

class ScriptedSecureStorage final : public SecureStorage {
public:
    static constexpr int kAlways = -1;
    // The next n removals / writes fail (kAlways: every one).
    int failRemoves = 0;
    int failWrites = 0;
    int removeCalls = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        std::optional<QString> value = co_await kept_.read(key);
        if (std::shared_ptr<AsyncEvent> gate = readGate_) co_await *gate;
        co_return value;
    }

    QCoro::Task<void> write(QString key, QString value) override {
        if (std::shared_ptr<AsyncEvent> gate = gate_) {
            ++held_;
            co_await *gate;
            --held_;
        }
        if (take(failWrites)) throw SecureStorageError("keychain write refused");
        co_await kept_.write(key, value);
    }

    QCoro::Task<void> remove(QString key) override {
        ++removeCalls;
        if (std::shared_ptr<AsyncEvent> gate = removeGate_) {
            ++heldRemoves_;
            co_await *gate;
            --heldRemoves_;
        }
        if (take(failRemoves)) throw SecureStorageError("keychain removal refused");
        co_await kept_.remove(key);
    }

    // Writes wait from now until release().
    void holdWrites() { gate_ = std::make_shared<AsyncEvent>(); }
    void release() {
        if (auto gate = std::exchange(gate_, nullptr)) gate->set();
    }
    int heldWrites() const { return held_; }
    // Reads answer from now only at releaseReads(), with what the keychain held when they were made.
    void holdReads() { readGate_ = std::make_shared<AsyncEvent>(); }
    void releaseReads() {
        if (auto gate = std::exchange(readGate_, nullptr)) gate->set();
    }
    // Removals wait from now until releaseRemoves().
    void holdRemoves() { removeGate_ = std::make_shared<AsyncEvent>(); }
    void releaseRemoves() {
        if (auto gate = std::exchange(removeGate_, nullptr)) gate->set();
    }
    int heldRemoves() const { return heldRemoves_; }
    // What the keychain holds, whatever the scripted failures.
    InMemorySecureStorage &kept() { return kept_; }

private:
    std::shared_ptr<AsyncEvent> readGate_;
    static bool take(int &failures) {
        if (failures == 0) return false;
        if (failures > 0) --failures;
        return true;
    }

    InMemorySecureStorage kept_;
    std::shared_ptr<AsyncEvent> gate_;
    std::shared_ptr<AsyncEvent> removeGate_;
    int held_ = 0;
    int heldRemoves_ = 0;
};
