/*
 * Supplies fixed English texts through small functions. Being inline, they can be included by
 * several source files without duplicate definitions. QStringLiteral builds the string data at
 * compile time, so a call does not convert or copy the text.
 */
#pragma once

#include <QString>

// User-visible texts of start-up and the application frame, kept together so that moving them to
// the message catalogue is one edit.
namespace startup_texts {
inline QString takingLonger() { return QStringLiteral("Taking longer than expected..."); }
inline QString startupTimedOut() {
    return QStringLiteral("Startup timed out. Check your internet connection and try again.");
}
inline QString unableToConnect() { return QStringLiteral("Unable to connect to services. Please check your network."); }
inline QString somethingWentWrong() { return QStringLiteral("Something went wrong during startup. Please try again."); }
inline QString tryAgain() { return QStringLiteral("Try Again"); }
inline QString appTitle() { return QStringLiteral("Rozi"); }
// The slow-start texts come as two title and body pairs, one for the first set-up and one for
// later starts; take both parts from the same pair.
inline QString sessionStartSlowFirstTitle() { return QStringLiteral("Setting up Rozi for the first time"); }
inline QString sessionStartSlowFirstBody() {
    // The compiler joins the two literals, so the space after "to" must stay.
    return QStringLiteral("Rozi is preparing speech recognition on this device. This happens once and can take up to "
                          "a minute. Future sessions start much faster.");
}
inline QString sessionStartSlowTitle() { return QStringLiteral("Getting your session ready"); }
inline QString sessionStartSlowBody() { return QStringLiteral("This is taking a little longer than usual."); }
inline QString error() { return QStringLiteral("Error"); }
inline QString couldNotOpenHelpArticle() { return QStringLiteral("Could not open help article"); }
inline QString dismissNotification() { return QStringLiteral("Dismiss notification"); }
}  // namespace startup_texts
