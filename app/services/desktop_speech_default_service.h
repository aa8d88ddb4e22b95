#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

class DesktopSpeechDownloads;
class STTProviderManager;
class SecureStorageService;
class SessionController;
class UserRepository;

// startup placeholder: the desktop default speech engine, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class DesktopSpeechDefaultService : public QObject {
    Q_OBJECT
public:
    DesktopSpeechDefaultService(DesktopSpeechDownloads *downloads, STTProviderManager *sttProviderManager, SecureStorageService *secureStorage, SessionController *sessionController, UserRepository *userRepository, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(downloads); Q_UNUSED(sttProviderManager); Q_UNUSED(secureStorage); Q_UNUSED(sessionController); Q_UNUSED(userRepository); }
    // Ends or starts the default speech engine's work for an account (none: signed out).
    QCoro::Task<void> onAuthChanged(std::optional<QString> uid) {
        Q_UNUSED(uid);
        co_return;
    }
};
