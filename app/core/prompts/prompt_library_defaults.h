#pragma once

// Fixed texts of the prompt library that other features consume.
#include <QString>

// The base instruction of the model transcript clean-up: plain text, 3,949 characters ending with a
// line break, holding the marker "{TRANSCRIPT_CLEANUP_SPEAKER_SECTION}" once on its own line.
QString transcriptCleanupPrompt();

// The initial prompt that primes on-device Whisper, from the assistant's welcome text in the session
// language: the trimmed text up to its first blank line (two line feeds), trimmed again.
QString whisperPrimerFromWelcomePrompt(const QString &welcomePrompt);
