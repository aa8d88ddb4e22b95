// The device's per-session speaker notes in the preferences: the Whisper label note and the
// speaker fold order, their per-user keys and revision counters.
#include "core/session/session_speaker_label_availability.h"
#include "features/history/speaker_fold_order_store.h"

#include "runtime/preferences_store.h"

#include "support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;

namespace {

// Registers a store of its own for the length of one test. The folder is declared before the
// store, so its path exists when the store is built and it is removed after the store is gone.
struct NotesWorld {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
    NotesWorld() { PreferencesStore::setInstance(prefs.get()); }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while the store still exists.
    ~NotesWorld() { PreferencesStore::setInstance(nullptr); }
};

// The counters belong to shared instances that outlive a single test, so the tests compare with a
// value read at their start and not with zero.
qint64 labelRevision() { return SessionSpeakerLabelAvailability::instance().revision(); }
qint64 foldRevision() { return SpeakerFoldOrderStore::instance().revision(); }

}  // namespace

TEST(SpeakerLabelAvailability, NoteIsSetClearedAndCountedPerWrite) {
    NotesWorld w;
    const qint64 start = labelRevision();
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("ab"), 4));
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("ab"), 4, true);
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("ab"), 4, true);
    // Writing the same value twice counts twice: the note does not compare with what is stored
    // before it raises the revision.
    EXPECT_EQ(labelRevision(), start + 2);
    EXPECT_EQ(w.prefs->getBool(QStringLiteral("whisper_labels_unavailable:ab:4")), true);
    EXPECT_EQ(w.prefs->keys().size(), 1);
    EXPECT_TRUE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("ab"), 4));
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("ab"), 4, false);
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("ab"), 4));
    // Clearing the note removes its key instead of storing false, so available sessions leave
    // nothing behind in the preferences.
    EXPECT_FALSE(w.prefs->contains(QStringLiteral("whisper_labels_unavailable:ab:4")));
    // A value that is not true reads as available.
    w.prefs->setString(QStringLiteral("whisper_labels_unavailable:ab:5"), QStringLiteral("true"));
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("ab"), 5));
}

TEST(SpeakerLabelAvailability, ClearingAUserLeavesUsersWhoseIdsStartTheSame) {
    NotesWorld w;
    // "abc" starts with "ab", and the other two ids contain characters that could be taken for
    // separators. Clearing "ab" by a bare prefix would also take the note of "abc".
    for (const char *uid : {"ab", "abc", "a:b", "a/b"}) SessionSpeakerLabelAvailability::setUnavailable(QString::fromLatin1(uid), 1, true);
    w.prefs->setBool(QStringLiteral("other_key"), true);
    // The colon and the slash are percent-encoded, so "a:b" cannot reach into "a"'s notes.
    EXPECT_TRUE(w.prefs->contains(QStringLiteral("whisper_labels_unavailable:a%3Ab:1")));
    EXPECT_TRUE(w.prefs->contains(QStringLiteral("whisper_labels_unavailable:a%2Fb:1")));
    const qint64 before = labelRevision();
    SessionSpeakerLabelAvailability::clearUser(QStringLiteral("ab"));
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("ab"), 1));
    EXPECT_TRUE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("abc"), 1));
    EXPECT_TRUE(SessionSpeakerLabelAvailability::isUnavailable(QStringLiteral("a:b"), 1));
    EXPECT_TRUE(w.prefs->contains(QStringLiteral("other_key")));
    EXPECT_EQ(labelRevision(), before + 1);
    SessionSpeakerLabelAvailability::clearUser(QStringLiteral("nobody"));
    EXPECT_EQ(labelRevision(), before + 2);  // once per clear, even with nothing removed
}

TEST(SpeakerFoldOrder, ClearsOnlyWhatExistsAndCountsOnlyRemovals) {
    NotesWorld w;
    w.prefs->setString(QStringLiteral("speaker_fold_order:ab:1"), QStringLiteral("[0,1]"));
    w.prefs->setString(QStringLiteral("speaker_fold_order:ab:2"), QStringLiteral("[1,0]"));
    w.prefs->setString(QStringLiteral("speaker_fold_order:abc:1"), QStringLiteral("[0]"));
    const qint64 start = foldRevision();
    // Session 9 has no stored order, so nothing is removed and the revision stays where it was.
    SpeakerFoldOrderStore::clearSession(QStringLiteral("ab"), 9);
    EXPECT_EQ(foldRevision(), start);
    SpeakerFoldOrderStore::clearSession(QStringLiteral("ab"), 1);
    EXPECT_EQ(foldRevision(), start + 1);
    EXPECT_FALSE(w.prefs->contains(QStringLiteral("speaker_fold_order:ab:1")));
    // Session 1 is already gone, which leaves session 2 as this user's one key. Removing it adds
    // the second step, and the order of "abc" survives.
    SpeakerFoldOrderStore::clearUser(QStringLiteral("ab"));
    EXPECT_EQ(foldRevision(), start + 2);
    EXPECT_FALSE(w.prefs->contains(QStringLiteral("speaker_fold_order:ab:2")));
    EXPECT_TRUE(w.prefs->contains(QStringLiteral("speaker_fold_order:abc:1")));
    // A second clear finds nothing and does not count, unlike the label note, whose revision rises
    // with a clear that removes nothing.
    SpeakerFoldOrderStore::clearUser(QStringLiteral("ab"));
    EXPECT_EQ(foldRevision(), start + 2);
}

TEST(SpeakerNotes, PreferenceFailuresAreLoggedNotThrown) {
    NotesWorld w;
    ScopedLogCapture logs;
    // A preferences file under a plain file cannot be written: every write reports failure.
    QFile blocker(w.dir.filePath("blocker"));
    // Opening for writing creates the file. As an ordinary file it stands where the store's path
    // needs a folder, so the folder cannot be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore unwritable(w.dir.filePath("blocker/prefs.json"));
    PreferencesStore::setInstance(&unwritable);
    const qint64 before = labelRevision();
    EXPECT_NO_THROW(SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("ab"), 1, true));
    // A failed write leaves the revision alone, so nobody watching it is told of a change that was
    // not stored.
    EXPECT_EQ(labelRevision(), before);
    EXPECT_TRUE(logs->contains("[WhisperOffline] Local note write failed ("));
    // The unwritable store is a local that is destroyed before the world is, so the world's own
    // store goes back in its place first.
    PreferencesStore::setInstance(w.prefs.get());
}
