#pragma once

// Shared set-up of the cloud layer tests: the loopback fake on an ephemeral port, a virtual
// clock, and clients that each have their own cache folder and secure storage ("devices").
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/run_task.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"

// Readable QString values in assertion messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace firebase::testing {

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        cloud_.recordRequests();  // these tests assert on the wire
        ASSERT_NE(cloud_.start(), 0);
    }

    // A client of the fake with its own cache folder and secure storage, kept by `device` name so
    // a later call with the same name is the same device after a restart.
    std::unique_ptr<FirebaseApp> client(const QString &device = QStringLiteral("a")) {
        FirebaseOptions options = cloud_.clientOptions(dir_.path() + QLatin1Char('/') + device);
        options.pollInterval = std::chrono::milliseconds(5'000);
        auto app = std::make_unique<FirebaseApp>(options);
        auto &storage = storages_[device];
        if (!storage) storage = std::make_unique<InMemorySecureStorage>();
        app->auth().setSecureStorage(storage.get());
        return app;
    }

    InMemorySecureStorage &storageOf(const QString &device) { return *storages_[device]; }

    // Creates an account on the fake and signs `app` in with it; returns the uid.
    QString signIn(FirebaseApp &app, const QString &email, const Map &claims = {}) {
        const QString uid = cloud_.createUser(email, QStringLiteral("secret-pw"), claims);
        rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, QStringLiteral("secret-pw")));
        return uid;
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return rozi::test::runTask(std::move(task));
    }

    // Lets queued work and loopback I/O settle (bounded by the guard).
    void settle(const std::function<bool()> &until) { ASSERT_TRUE(rozi::test::spinUntil(until)); }

    ScopedVirtualClock clock_;
    firebase::fake::FakeCloud cloud_;
    QTemporaryDir dir_;
    std::map<QString, std::unique_ptr<InMemorySecureStorage>> storages_;
};

// One client, signed in as ann@example.com, and paths inside her own tree.
class SignedInCloudFixture : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        db_ = &app_->firestore();
    }
    DocumentReference mine(const QString &rest) { return db_->doc(minePath(rest)); }
    QString minePath(const QString &rest) const { return QStringLiteral("users/%1/%2").arg(uid_, rest); }

    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    Firestore *db_ = nullptr;
};

}  // namespace firebase::testing
