#pragma once

#include "fake_cloud.h"

// In the cloud side's place: every write of a session document users/{uid}/sessions/{id} keeps the
// user's list entry users/{uid}/sessionList/{id} in step, which the App reads and never writes. A
// session seen for the first time gets its entry, so the user's other devices list it; an entry
// that exists follows the session's title, topic (own or team) and last change, and takes any other
// listed field the session now has; whether it has a transcript and a cleaned transcript is worked
// out from the session's bodies, as the cloud side does. A deleted session's entry goes with it.
// `alsoTell`, when given, hears each committed write first (the cloud has one write observer).
void keepSessionListInStep(firebase::fake::FakeCloud &cloud, firebase::fake::FakeCloud::WriteObserver alsoTell = {});
// What one committed write of `path` (the document `after` it, none when deleted) does to the list.
void followSessionWrite(firebase::fake::FakeCloud &cloud, const QString &database, const QString &path,
                        const std::optional<firebase::Map> &after);
