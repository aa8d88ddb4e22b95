#pragma once

// --demo-meeting-tools FILE: the meeting tools Granola and Krisp on this machine over TLS, one MCP
// host for both, each account holding past meetings of the demo user: Granola three, Krisp three or
// the count asked for (--demo-meeting-tools-count N; the three named ones first, then made-up ones).
// Each Krisp document fetch is printed as "rozi-cloud-dev krisp documents <number of ids>", each
// consent page asked for as "rozi-cloud-dev meeting tools authorize code_challenge_method=M scope=S".
#include <QString>

#include <memory>

class FakeMcpServer;

// Starts the host under a certificate authority made for this run and writes FILE for the App's
// ROZI_DEV_MEETING_TOOLS: {"granolaMcpHost", "krispMcpHost", "caCertificate"}. Null when openssl
// or the file fails (the reason in `error`).
std::unique_ptr<FakeMcpServer> startDemoMeetingTools(const QString &file, const QString &email, int krispCount, QString *error);
