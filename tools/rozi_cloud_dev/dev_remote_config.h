#pragma once

#include <QString>
#include <QUrl>

#include <map>

// The remote configuration the development cloud serves: every key the App checks on each start
// (an empty one reads to it as a damaged cache), with values this cloud stands behind: its own
// language-model proxy, the large speech model under its own address (a file it may not have, so
// the App's download falls back as it does for any missing primary) and a mailing-list group of
// its own.
std::map<QString, QString> developmentRemoteConfig(const QUrl &origin);
