// The help category's state: the legal pages and their failure toasts, and the installation's
// identifier (loading, failure, empty, reset confirmed or declined).
#include "features/settings/support_legal_model.h"

#include "runtime/clock.h"

#include "support/run_task.h"
#include "support/support_legal_twin.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the machine around the model. A test changes its fields between calls to steer the
// next answer and reads opened and toasts to see what the model did. The callbacks from scripted()
// hold a pointer to it, so it must outlive the model; the tests here declare it first.
struct Device {
    QString id = "1700000000000_10042";
    bool readFails = false;
    bool confirm = true;
    bool resetThrows = false;
    QList<QUrl> opened;
    bool opens = true;
    QStringList toasts;
};

// Builds the callbacks around the pointer and copies nothing out of the device. They look at its
// fields when called, so setting d.opens to false after the model is built changes the answer to
// the next page.
SupportLegalTwin::Script scripted(Device *d) {
    SupportLegalTwin::Script e;
    e.open = [d](QUrl url) {
        d->opened << url;
        return d->opens;
    };
    e.getDeviceId = [d]() -> QCoro::Task<QString> {
        // The body is a coroutine because of its co_return, so this exception is kept in the task
        // and comes out where the model awaits it, not at the call.
        if (d->readFails) throw std::runtime_error("Failed to get device ID");
        QString copy = d->id;
        co_return copy;
    };
    e.confirmAndResetDeviceId = [d]() -> QCoro::Task<bool> {
        if (d->resetThrows) throw std::runtime_error("store is read-only");
        // A confirmed reset shows as a changed id; a declined one leaves the id alone and answers
        // false. The throw above comes first, so a failing reset changes nothing either.
        if (d->confirm) d->id = "1700000000001_10999";
        const bool confirmed = d->confirm;
        co_return confirmed;
    };
    e.successToast = [d](QString t, QString x) { d->toasts << t + "|" + x; };
    e.errorToast = [d](QString t, QString x) { d->toasts << t + "|" + x; };
    return e;
}

TEST(AppSettingsSupportLegal, LegalPagesOpenOrSayWhichCouldNot) {
    ScopedVirtualClock clock;
    Device d;
    SupportLegalModel m(scripted(&d));
    m.openTrustCenter();
    m.openTOS();
    m.openPrivacyPolicy();
    EXPECT_EQ(d.opened, (QList<QUrl>{SupportLegalModel::trustCenterUrl(), SupportLegalModel::termsUrl(),
                                      SupportLegalModel::privacyPolicyUrl()}));
    EXPECT_TRUE(d.toasts.isEmpty());
    // The callback still records the address but now answers false, which the model has to turn
    // into one toast per page, in call order.
    d.opens = false;
    m.openTrustCenter();
    m.openTOS();
    m.openPrivacyPolicy();
    EXPECT_EQ(d.toasts, (QStringList{"Error|Could not open Trust Center", "Error|Could not open TOS",
                                     "Error|Could not open Privacy Policy"}));
}

TEST(AppSettingsSupportLegal, TheDeviceIdShowsItsStateAndResetsOnlyWhenConfirmed) {
    ScopedVirtualClock clock;
    struct Case {
        QString id;
        bool readFails;
        QString state;
    } cases[] = {{"abc", false, "ready"}, {"", false, "empty"}, {"abc", true, "error"}};
    for (const Case &c : cases) {
        Device d;
        d.id = c.id;
        d.readFails = c.readFails;
        SupportLegalModel m(scripted(&d));
        rozi::test::runTask(m.loadDeviceId());
        EXPECT_EQ(m.deviceIdState(), c.state);
        rozi::test::runTask(m.runDeviceIdReset());  // only a shown identifier can be reset
        // confirm is true here, so nothing but the state can hold the reset back. "abc" with a
        // working read is ready and gets the new id; "abc" with a failing read and the empty id
        // stay as they were.
        EXPECT_EQ(d.id != c.id, c.state == "ready") << c.state.toStdString();
    }

    Device d;
    SupportLegalModel m(scripted(&d));
    rozi::test::runTask(m.loadDeviceId());
    d.confirm = false;
    rozi::test::runTask(m.runDeviceIdReset());
    EXPECT_EQ(m.deviceId(), "1700000000000_10042");
    EXPECT_TRUE(d.toasts.isEmpty());
    d.confirm = true;
    rozi::test::runTask(m.runDeviceIdReset());
    EXPECT_EQ(m.deviceId(), "1700000000001_10999");
    EXPECT_EQ(d.toasts, QStringList{"Device ID Reset|Device ID has been reset successfully"});
    // The success toast of the earlier reset is still in the list, which is why the check below
    // looks at the last entry.
    d.resetThrows = true;
    rozi::test::runTask(m.runDeviceIdReset());
    EXPECT_EQ(d.toasts.last(), "Error|Failed to reset Device ID");
}

}  // namespace

TEST(AppSettingsSupportLegal, TheOwnershipNoticeTakesTheYearFromTheClockWhenBuilt) {
    ScopedVirtualClock clock;  // 14 November 2023
    Device d;
    EXPECT_EQ(SupportLegalModel(scripted(&d)).ownershipNotice(), QStringLiteral("\u00A9 2023 Rozi"));
    // 24 * 60 hours are 60 days, which moves 14 November 2023 to 13 January 2024. The next line
    // builds a second model, since the year is taken when a model is built.
    clock->advance(std::chrono::hours(24 * 60));
    EXPECT_EQ(SupportLegalModel(scripted(&d)).ownershipNotice(), QStringLiteral("\u00A9 2024 Rozi"));
}

TEST(AppSettingsSupportLegal, NoNeighboursIsRefusedAndBeforeStartUpTheIdentifierReadsEmpty) {
    EXPECT_THROW(SupportLegalModel(std::shared_ptr<SupportLegalModel::Neighbours>()), std::invalid_argument);

    ScopedVirtualClock clock;
    // The services are shared by the whole process, so they are cleared here and the result does
    // not depend on which test ran before.
    SupportLegalModel::setAppServices(nullptr);
    SupportLegalModel m;
    rozi::test::runTask(m.loadDeviceId());
    EXPECT_EQ(m.deviceIdState(), QStringLiteral("empty"));
    rozi::test::runTask(m.runDeviceIdReset());
    EXPECT_EQ(m.deviceIdState(), QStringLiteral("empty"));
}
