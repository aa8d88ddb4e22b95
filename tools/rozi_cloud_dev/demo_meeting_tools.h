#pragma once

// --demo-meeting-tools FILE: the meeting tools Granola and Krisp on this machine over TLS, one MCP
// host for both, each account holding three past meetings of the demo user.
#include <QString>

#include <memory>

class FakeMcpServer;

// Starts the host under a certificate authority made for this run and writes FILE for the App's
// ROZI_DEV_MEETING_TOOLS: {"granolaMcpHost", "krispMcpHost", "caCertificate"}. Null when openssl
// or the file fails (the reason in `error`).
std::unique_ptr<FakeMcpServer> startDemoMeetingTools(const QString &file, const QString &email, QString *error);
