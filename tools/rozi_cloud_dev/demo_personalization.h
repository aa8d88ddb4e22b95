#pragma once

#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The demo user's personalization for --demo-personalization: two saved contexts, two custom
// session types and three custom prompts, written as the App's own sync writes them
// (`users/{uid}/contexts/{id}`, `users/{uid}/customSessionTypes/{id}`, `users/{uid}/customPrompts/{id}`
// in `database`), so the App pulls them like any other record.
// Records are written only where the cloud holds none under their fixed ids: edits made in the App
// survive a restart on the same state, and a deleted one comes back. Answers how many were written.
int writeDemoPersonalization(firebase::fake::FakeCloud &cloud, const QString &database, const QString &uid);
