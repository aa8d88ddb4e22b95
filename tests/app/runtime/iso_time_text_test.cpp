// The hand reading of stored ISO times against Qt's parser: the same instant wherever it reads a
// text, and the parser's turn for every form it leaves.
#include "runtime/iso_time_text.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

struct IsoCase {
    const char *text;
    bool byHand;  // read without the parser
};

const IsoCase kCases[] = {
    {"2026-12-30T10:11:12.123Z", true},
    {"2026-12-30T10:11:12Z", true},
    {"2026-12-30 10:11:12Z", true},
    {"2026-12-30T10:11:12.123+05:30", true},
    {"2026-12-30T10:11:12-03:00", true},
    {"2026-12-30T10:11:12+14:00", true},
    {"1969-12-31T23:59:59.999Z", true},
    {"0001-01-01T00:00:00Z", true},
    {"2024-02-29T12:00:00Z", true},
    {"2026-07-01T10:11:12", true},
    {"2026-12-30T10:11:12.123", true},
    {"2026-10-25T02:30:00.500", true},  // the hour Berlin's clocks repeat
    {"2026-03-29T02:30:00", false},     // the hour Berlin's clocks skip
    {"2026-12-30T10:11:12+15:00", false},
    {"2026-12-30T24:00:00Z", false},
    {"2026-12-30T10:11:60Z", false},
    {"2026-12-30T10:11:12.1Z", false},
    {"2026-12-30T10:11:12.12345Z", false},
    {"2026-12-30t10:11:12Z", false},
    {"2026-02-29T10:11:12Z", false},
    {"0000-01-01T00:00:00Z", false},
    {"2026-12-30T25:00:00Z", false},
    {" 2026-12-30T10:11:12Z", false},
    {"2026-12-30T10:11:12Zjunk", false},
    {"2026-1a-30T10:11:12Z", false},
    {"2026-12-30T10:11", false},
    {"2026-12-30", false},
    {"", false},
};

TEST(StoredIsoMsecs, IsTheParsersInstantWhereverItReadsByHand) {
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    for (const IsoCase &c : kCases) {
        const std::optional<qint64> got = storedIsoMsecs(c.text);
        EXPECT_EQ(got.has_value(), c.byHand) << c.text;
        if (!got) continue;
        const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(c.text), Qt::ISODateWithMs);
        ASSERT_TRUE(parsed.isValid()) << c.text;
        EXPECT_EQ(*got, parsed.toMSecsSinceEpoch()) << c.text;
    }
    // A few exact instants, so that the hand reading and the parser cannot agree on a wrong one.
    EXPECT_EQ(storedIsoMsecs("1970-01-01T00:00:01.500Z"), 1500);
    EXPECT_EQ(storedIsoMsecs("1970-01-01T05:30:00+05:30"), 0);
    EXPECT_EQ(storedIsoMsecs("2000-03-01T00:00:00Z"), qint64(951868800) * 1000);
}

}  // namespace
