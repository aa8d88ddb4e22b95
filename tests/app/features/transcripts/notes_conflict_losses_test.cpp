// The App's composition hands the notes editors the cloud's notes edits that lost while sync was
// off: each loss arrives once, with its fields, however often the composition ran.
#include "features/cloud/sync_off_notes_edits.h"
#include "features/transcripts/transcript_view_services.h"
#include "shell/transcripts_wiring.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(NotesConflictLosses, TheCloudsLossesReachTheEditorsStreamOnce) {
    QSignalSpy editors(&NotesConflictLosses::instance(), &NotesConflictLosses::conflictLoss);
    transcripts_wiring::forwardNotesConflictLosses();
    transcripts_wiring::forwardNotesConflictLosses();  // a second start-up in the same process

    emit SyncOffNotesEdits::conflictLosses().conflictLoss(
        SyncOffConflictLoss{QStringLiteral("cloud-1"), QStringLiteral("mine"), QStringLiteral("uid-1"), QStringLiteral("theirs")});

    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors.at(0).at(0).toString(), "cloud-1");
    EXPECT_EQ(editors.at(0).at(1).toString(), "mine");
    EXPECT_EQ(editors.at(0).at(2).toString(), "uid-1");
    EXPECT_EQ(editors.at(0).at(3).toString(), "theirs");
}
