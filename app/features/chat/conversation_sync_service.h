#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class AuthenticationRepository;
class CloudSyncController;
class RealtimeChatService;

// startup placeholder: the conversation sync, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ConversationSyncService : public QObject {
    Q_OBJECT
public:
    ConversationSyncService(AuthenticationRepository *authenticationRepository, CloudSyncController *cloudSyncController, RealtimeChatService *realtimeChatService, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(authenticationRepository); Q_UNUSED(cloudSyncController); Q_UNUSED(realtimeChatService); }
};
