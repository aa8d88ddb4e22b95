#pragma once

// What sibling features may use of the media import: the import as its dialogs drive it (its
// transcript and file imports, cancellation and progress), the starting of an import as the App's
// one import run, and the hand-over of a deep-linked OAuth redirect to its waiting sign-in.
#include "features/import/import_run_port.h"
#include "features/import/media_import_ports.h"

#include <QUrl>

namespace oauth_redirect {

// Hands a deep-linked OAuth redirect to the meeting tool sign-in waiting for the link's state;
// true when one took it (the sign-in waits at most once for a state).
bool deliverDeepLink(const QUrl &uri);

}  // namespace oauth_redirect
