// The profile category's state: the languages shown (English for anything unknown or while
// signed out), the first name saved once at a time, and the language stores with their toasts.
#include "features/settings/general_settings_model.h"

#include "runtime/clock.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

namespace {

// A latch that holds a scripted write until the test lets it go. opened_ is set before the signal
// and stays set, so a waiter that arrives after open() passes straight through instead of waiting
// for a signal already sent.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        opened_ = true;
        emit opened();
    }
    bool opened_ = false;
signals:
    void opened();
};

QCoro::Task<void> waitFor(Gate *raw) {
    // The QPointer turns null if the Gate is destroyed, so the condition does not read a dead
    // object. An open gate ends the loop without suspending.
    QPointer<Gate> gate(raw);
    while (gate && !gate->opened_) co_await qCoro(gate.data(), &Gate::opened);
}

// An empty uid stands for signed out. A non-empty failure makes both storeName and storeField
// throw, and names records attempts, including those that then fail.
struct Profile {
    QString uid = "u1";
    std::map<QString, QString> fields;
    QStringList names;
    Gate nameGate;
    QString failure;
    QStringList retranslated;
    QStringList toasts;  // "title|text"
};

// The profile scripted over `Profile`.
class ScriptedProfile final : public GeneralSettingsModel::Sources {
public:
    explicit ScriptedProfile(Profile *p) : p_(p) {}
    QString currentUid() const override { return p_->uid; }
    QString storedName() const override { return QStringLiteral("Ana"); }
    QCoro::Task<void> storeName(QString, QString name) override {
        Profile *p = p_;
        p->names << name;
        // After the wait the body uses the local p and not the member, so resuming does not depend
        // on the source object. The failure is read after the gate, so it can still be set while
        // the write is held.
        co_await waitFor(&p->nameGate);
        if (!p->failure.isEmpty()) throw std::runtime_error(p->failure.toStdString());
    }
    QCoro::Task<std::optional<QString>> readField(QString, QString field) override {
        auto it = p_->fields.find(field);
        if (it == p_->fields.end()) co_return std::nullopt;
        QString copy = it->second;
        co_return copy;
    }
    QCoro::Task<void> storeField(QString, QString field, QString code) override {
        // Throwing before the assignment leaves the stored field as it was, like a refused write.
        if (!p_->failure.isEmpty()) throw std::runtime_error(p_->failure.toStdString());
        p_->fields[field] = code;
        co_return;
    }
    QCoro::Task<void> retranslate(QString code) override {
        p_->retranslated << code;
        co_return;
    }
    void successToast(QString t, QString x) override { p_->toasts << t + "|" + x; }
    void errorToast(QString t, QString x) override { p_->toasts << t + "|" + x; }

private:
    Profile *p_;
};

std::unique_ptr<GeneralSettingsModel::Sources> scripted(Profile *p) { return std::make_unique<ScriptedProfile>(p); }

TEST(AppSettingsGeneral, LanguagesOutsideTheTablesOrSignedOutShowEnglish) {
    struct Case {
        QString uid;
        std::map<QString, QString> fields;
        QString meeting;
        QString app;
    } cases[] = {
        {"u1", {{"preferredMeetingLanguage", "de"}, {"preferredLanguage", "en-GB"}}, "de", "en-GB"},
        {"u1", {{"preferredMeetingLanguage", "en-GB"}, {"preferredLanguage", "tlh"}}, "en", "en"},
        {"u1", {}, "en", "en"},
        {"", {{"preferredMeetingLanguage", "de"}, {"preferredLanguage", "de"}}, "en", "en"},
    };
    for (const Case &c : cases) {
        Profile p;
        p.uid = c.uid;
        p.fields = c.fields;
        GeneralSettingsModel m(scripted(&p));
        rozi::test::runTask(m.load());
        EXPECT_EQ(m.meetingLanguage(), c.meeting);
        EXPECT_EQ(m.appLanguage(), c.app);
    }
}

TEST(AppSettingsGeneral, TheFirstNameIsSavedOnceAtATimeAndFailuresSaySo) {
    ScopedVirtualClock clock;
    Profile p;
    GeneralSettingsModel m(scripted(&p));
    EXPECT_EQ(m.firstName(), "Ana");
    m.setFirstName("  Anna ");
    // A QCoro task starts running when it is called, so this one is already held at the gate and
    // saving() is true before anything awaits it.
    auto first = m.storeFirstName();
    EXPECT_TRUE(m.saving());
    rozi::test::runTask(m.storeFirstName());  // pressed again while saving: nothing
    // The gate stays open from here on, so the failing save below does not wait.
    p.nameGate.open();
    rozi::test::runTask(std::move(first));
    EXPECT_EQ(p.names, QStringList{"Anna"});
    EXPECT_FALSE(m.saving());
    EXPECT_EQ(p.toasts, QStringList{"Success|Your first name has been updated"});

    p.failure = "offline";
    rozi::test::runTask(m.storeFirstName());
    EXPECT_EQ(p.toasts.last(), "Error|Failed to update profile: offline");
    EXPECT_FALSE(m.saving());
}

TEST(AppSettingsGeneral, LanguageChoicesStoreAndToast) {
    Profile p;
    GeneralSettingsModel m(scripted(&p));
    rozi::test::runTask(m.load());
    rozi::test::runTask(m.updateMeetingLanguage("fr"));
    EXPECT_EQ(p.fields["preferredMeetingLanguage"], "fr");
    EXPECT_EQ(m.meetingLanguage(), "fr");
    EXPECT_EQ(p.toasts.size(), 1);

    rozi::test::runTask(m.updateLanguage("de"));
    EXPECT_EQ(p.fields["preferredLanguage"], "de");
    // The meeting language was changed before this, yet the list holds just "de": only the app
    // language triggers a retranslation.
    EXPECT_EQ(p.retranslated, QStringList{"de"});
    ASSERT_EQ(p.toasts.size(), 2);
    EXPECT_EQ(p.toasts.last(), "Success|Language updated successfully");

    p.failure = "denied";
    rozi::test::runTask(m.updateLanguage("it"));
    // The write has to succeed before the shown language and the translations move, so a refusal
    // leaves both at "de".
    EXPECT_EQ(m.appLanguage(), "de");
    EXPECT_EQ(p.retranslated, QStringList{"de"});
    EXPECT_EQ(p.toasts.last(), "Error|Failed to update language settings");

    // With the failure cleared, a mistaken write would go through and show up in the comparison.
    // chooseMeetingLanguage is not awaited, so the event loop gets a turn before the fields are
    // compared.
    p.failure.clear();
    const auto before = p.fields;
    m.chooseMeetingLanguage("");  // a dropdown that reports no selection
    QCoreApplication::processEvents();
    EXPECT_EQ(p.fields, before);
}

}  // namespace

#include "general_settings_test.moc"
