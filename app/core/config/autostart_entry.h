#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Launch at login through an XDG autostart entry (<config>/autostart/rozi.desktop) that starts
// the running binary by its absolute path.
namespace AutostartEntry {

// The argument the entry passes, so that the host knows the launch came from the login session.
inline constexpr const char *kLaunchedAtLoginArgument = "--launched-at-login";

// `argument` as one argument of a desktop entry's Exec key: in double quotes with `"`, `` ` ``,
// `$` and `\` escaped by a backslash, then with the key file's own escapes applied (a backslash
// doubled, newline, tab and carriage return as \n, \t, \r) and `%` doubled, so that a reader that
// unescapes the value and then the quoting gets `argument` back.
QString quoteExecArgument(const QString &argument);

// The entry's text for `executable` (an absolute path), started with the launch-at-login argument.
QByteArray text(const QString &executable);

// Where the entry lives.
QString path();

// Writes the entry for `executable` (atomically), or removes it; removing an absent entry is not
// an error. Throws std::runtime_error when the entry cannot be written or `executable` is not an
// absolute path (an entry naming a bare program would not start from a login session's PATH).
QCoro::Task<void> set(bool enable, QString executable);

}  // namespace AutostartEntry
