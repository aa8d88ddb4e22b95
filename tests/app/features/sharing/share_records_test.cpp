// The share documents as the share lists read them: defaults of missing fields, the derived
// values of a link, the public scope's two forms, and documents that fail as a whole.
#include <gtest/gtest.h>

#include "features/sharing/share_records.h"
#include "runtime/clock.h"

using firebase::Map;
using firebase::Value;

namespace {

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

const ShareHosts kHosts{QStringLiteral("https://app.example"), QStringLiteral("share.example"), QStringLiteral("share-eu.example")};

TEST(ShareRecords, ALinkWithoutMetaTakesItsDisplayDataFromTheTopLevel) {
    const ShareLink bare = ShareLink::fromFirestore(Map{{"active", Value(true)}}, "l1", kHosts);
    EXPECT_EQ(bare.meta.value("title"), "Untitled");
    EXPECT_EQ(bare.meta.value("ownerName"), "Unknown");
    EXPECT_EQ(bare.meta.value("ownerEmail"), "");
    EXPECT_FALSE(bare.isPublic) << "a link without visibility is an invitation";
    EXPECT_EQ(bare.displayUrl, "https://app.example/shared/l1");

    // A meta that is present but null counts as missing, so the title and the owner's name come
    // from the top level. The number 4 as e-mail becomes empty text and does not fail the
    // document.
    const ShareLink loose = ShareLink::fromFirestore(
        Map{{"meta", Value()}, {"targetTitle", Value("Weekly sync")}, {"ownerName", Value("Demo")}, {"ownerEmail", Value(4)}}, "l2", kHosts);
    EXPECT_EQ(loose.meta.value("title"), "Weekly sync");
    EXPECT_EQ(loose.meta.value("ownerName"), "Demo");
    EXPECT_EQ(loose.meta.value("ownerEmail"), "") << "a top-level value that is not text falls back";
}

TEST(ShareRecords, APublicLinkIsNeverUsedAndDisplaysOnItsRegionsHost) {
    struct Case {
        const char *name;
        Map data;
        const char *url;
        bool used;
    };
    // Visibility picks the form of the address and, for public links alone, the region picks the
    // host: eu goes to the eu host, while row and a missing region go to the general one.
    // Invitations stay on the app host even with region eu. usedBy marks an invitation as used but
    // is ignored on a public link, and a null usedBy counts as unused.
    const Case cases[] = {
        {"public used", Map{{"visibility", Value("public")}, {"usedBy", Value("u2")}}, "https://share.example/s/x", false},
        {"public eu", Map{{"visibility", Value("public")}, {"ownerRegion", Value("eu")}}, "https://share-eu.example/s/x", false},
        {"public row", Map{{"visibility", Value("public")}, {"ownerRegion", Value("row")}}, "https://share.example/s/x", false},
        {"invite eu", Map{{"ownerRegion", Value("eu")}, {"usedBy", Value("u2")}}, "https://app.example/shared/x", true},
        {"invite unused", Map{{"usedBy", Value()}}, "https://app.example/shared/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ShareLink link = ShareLink::fromFirestore(c.data, "x", kHosts);
        EXPECT_EQ(link.displayUrl, c.url);
        EXPECT_EQ(link.isUsed(), c.used);
    }
}

TEST(ShareRecords, ViewCountsAndDatesReadByTheirRules) {
    // Holds the time still. The fallback for an unreadable creation time is the clock's now, and
    // the comparison below reads now a second time; with a running clock the two could differ.
    ScopedVirtualClock clock;
    // The count arrives as the floating-point number 3.0 and is read as 3. The text "3" further
    // down is not converted and gives 0.
    const ShareLink three = ShareLink::fromFirestore(
        Map{{"viewCount", Value(3.0)}, {"createdAt", Value("2026-01-02T03:04:05Z")}, {"lastViewedAt", Value("soon")}}, "a", kHosts);
    EXPECT_EQ(three.viewCount, 3);
    EXPECT_EQ(three.createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_FALSE(three.lastViewedAt) << "unparseable text gives no date";
    const ShareLink text = ShareLink::fromFirestore(Map{{"viewCount", Value("3")}, {"createdAt", Value("garbled")}}, "b", kHosts);
    EXPECT_EQ(text.viewCount, 0);
    EXPECT_EQ(text.createdAt, Clock::instance().now()) << "an unreadable creation time is now";
    // Dates come as ISO text or as a cloud timestamp; this covers the second form, which has to
    // keep its milliseconds exactly. The missing type and meta read as empty and do not fail the
    // share.
    const Share stamped = Share::fromFirestore(
        Map{{"createdAt", Value(firebase::Timestamp::fromMilliseconds(1'767'000'000'000))}, {"viaShareLink", Value(true)}}, "s");
    EXPECT_EQ(stamped.createdAt.toMSecsSinceEpoch(), 1'767'000'000'000);
    EXPECT_EQ(stamped.type, "");
    EXPECT_TRUE(stamped.meta.isEmpty());
}

TEST(ShareRecords, TheScopeReadsRecapUnlessFalseAndWritesAllSixFlagsInOrder) {
    // An empty map still has recap on: the first flag is true unless the map holds the boolean
    // false, whereas the others need a boolean true.
    const PublicShareScope empty = PublicShareScope::fromMap(Map{});
    EXPECT_EQ(empty, (PublicShareScope{true, false, false, false, false, false}));
    // showOwnerName is not one of the six flags. It is passed over on reading and is absent from
    // the keys written at the end of this test.
    const PublicShareScope chat = PublicShareScope::fromMap(Map{{"recap", Value(false)}, {"chat", Value(true)}, {"showOwnerName", Value(true)}});
    EXPECT_EQ(chat, (PublicShareScope{false, false, false, false, false, true}));
    // The text "false" does not switch recap off and the number 1 does not switch minutes on, so
    // both keep their defaults.
    const PublicShareScope loose = PublicShareScope::fromMap(Map{{"recap", Value("false")}, {"minutes", Value(1)}});
    EXPECT_EQ(loose, PublicShareScope{}) << "only the booleans count";
    EXPECT_EQ(chat.toMap().keys(), QStringList({"recap", "minutes", "todos", "sessionNotes", "transcript", "chat"}));
}

TEST(ShareRecords, AWronglyTypedFieldFailsTheWholeDocument) {
    // Each document has a single field of the wrong type and nothing else, so the error can come
    // only from that field. A missing field takes its default, but these must not be quietly
    // replaced by one.
    const std::pair<const char *, Map> shares[] = {
        {"active text", Map{{"active", Value("true")}}},
        {"owner number", Map{{"ownerId", Value(7)}}},
        {"recipient number", Map{{"sharedWithUserId", Value(7)}}},
        {"meta with a number", Map{{"meta", Value(Map{{"title", Value(3)}})}}},
        {"via link text", Map{{"viaShareLink", Value("yes")}}},
    };
    for (const auto &[name, data] : shares) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Share::fromFirestore(data, "s"), ShareRecordError);
    }
    // A null meta passes as missing in the first test, while a list in its place fails the link.
    // viewCount and the dates are more lenient, as the test of their rules shows, and so do not
    // appear here.
    const std::pair<const char *, Map> links[] = {
        {"active number", Map{{"active", Value(1)}}},
        {"target number", Map{{"targetId", Value(1)}}},
        {"used by number", Map{{"usedBy", Value(1)}}},
        {"scope list", Map{{"scope", Value(firebase::Array{})}}},
        {"meta list", Map{{"meta", Value(firebase::Array{})}}},
    };
    for (const auto &[name, data] : links) {
        SCOPED_TRACE(name);
        // The error type is part of the check: an exception of an unrelated type would fail the
        // test as surely as no exception.
        EXPECT_THROW(ShareLink::fromFirestore(data, "l", kHosts), ShareRecordError);
    }
}

}  // namespace
