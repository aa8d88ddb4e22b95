// Session documents while cloud sync is off: only the metadata keys leave the device, and the four
// kept-back text fields are read from a cloud document the way older documents stored them.
#include <gtest/gtest.h>

#include "features/cloud/sync_off_session_ports.h"

using namespace firebase;

namespace {

// Keys are let through by an exact list, so content such as the title or speakerMap is dropped,
// and so is "UserId", which differs from userId in case alone. updatedAt does not pass either.
TEST(SyncOffSessionGate, OnlyMetadataKeysLeaveTheDeviceInTheDocumentsOrder) {
    const Map full{{"transcript", Value("secret words")},
                   {"duration", Value(65)},
                   {"title", Value("Board meeting")},
                   {"userId", Value("u1")},
                   {"session_notes", Value("notes")},
                   {"cloudSyncEnabled", Value(false)},
                   {"speakerMap", Value(Map{{"1", Value("Ann")}})},
                   {"UserId", Value("wrong case")},
                   {"importType", Value("audio")},
                   {"updatedAt", Value(Timestamp{1, 0})}};
    const Map stub = cloudSyncSessionDocument(full, false);
    EXPECT_EQ(stub.keys(), (QStringList{"duration", "userId", "cloudSyncEnabled", "importType"}));
    EXPECT_TRUE(stub.value(u"duration") == Value(65));
    // With sync on the document passes unchanged.
    EXPECT_TRUE(cloudSyncSessionDocument(full, true) == full);
    // A document of nothing but content yields an empty map, not an error.
    EXPECT_EQ(cloudSyncSessionDocument(Map{{"title", Value("x")}, {"recap", Value("y")}}, false).size(), 0);
}

TEST(SyncOffSessionGate, FieldsReadTheirCloudValues) {
    // Notes have two spellings in the cloud. A null under session_notes does not count as a value,
    // so the read goes on to sessionNotes and finds "x". The number 42 is read as the text "42",
    // and an absent recap gives nullopt.
    const Map olderNotes{{"session_notes", Value()}, {"sessionNotes", Value("x")}, {"title", Value(42)}};
    EXPECT_EQ(syncOffSessionFieldCloudValue(SyncOffSessionField::Notes, olderNotes), QStringLiteral("x"));
    EXPECT_EQ(syncOffSessionFieldCloudValue(SyncOffSessionField::Title, olderNotes), QStringLiteral("42"));
    EXPECT_EQ(syncOffSessionFieldCloudValue(SyncOffSessionField::Recap, olderNotes), std::nullopt);
    // Presence asks about the key alone, so a null under the older spelling still counts as
    // present.
    EXPECT_TRUE(syncOffSessionFieldIsPresentIn(SyncOffSessionField::Notes, Map{{"sessionNotes", Value()}}));
    EXPECT_FALSE(syncOffSessionFieldIsPresentIn(SyncOffSessionField::MeetingMinutes, olderNotes));
    EXPECT_EQ(syncOffSessionFieldText(SyncOffSessionField::MeetingMinutes), QStringLiteral("SyncOffSessionField.meetingMinutes"));
    // The prefix is part of the stored preference keys, so changing it would orphan entries
    // already saved on devices.
    EXPECT_STREQ(syncOffSessionFieldInfo(SyncOffSessionField::Notes).preferencePrefix, "sync_off_notes_edits_");
}

}  // namespace
