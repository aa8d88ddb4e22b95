#pragma once

#include "features/notifications/fcm_message_handler.h"
#include "features/notifications/fcm_token_service.h"
#include "features/notifications/intercom_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_controller.h"
#include "features/notifications/webhook_event_service.h"

#include <QPointer>

#include <memory>

class CallableService;
class CloudSyncController;
class OrgCloudSyncPolicyService;
class SessionHistoryController;
class UserRepository;

// The webhook events over the signed-in account, its regional database, the cloud-sync switch of
// `cloudSync`, the upload check of `history` and the chat history reader.
std::shared_ptr<WebhookEventService::Sources> webhookEventSources(CloudSyncController *cloudSync, SessionHistoryController *history);
// What the recap e-mail reads that start-up makes after the mailer, named once made; one not
// named yet reads as absent (sync off, no team policy).
struct RecapEmailServices {
    QPointer<CloudSyncController> cloudSync;
    QPointer<OrgCloudSyncPolicyService> policy;
};
// What the recap e-mail reads: the signed-in account, its user document, the cloud-sync switch and
// the team's recap policy `named` holds, the chat history reader, the recap's e-mail blocks and the
// catalogue of the language `users` holds. Any of them may be absent.
std::shared_ptr<MailerSendService::RecapSources> recapEmailSources(UserRepository *users, std::shared_ptr<const RecapEmailServices> named);
// The App's mail proxy: the cloud proxy's mailer function.
MailerSendService::MailProxy cloudMailProxy();
// `served`, a call of the cloud proxy, with the proxy's own error answers (ProxyServedError) handed
// to the mailer as MailProxyError.
MailerSendService::MailProxy mailProxyOver(MailerSendService::MailProxy served);
// The webhook registry's controller over `callables`, the cloud-sync switch of `cloudSync`, the
// cache of `events` and the clipboard.
WebhookController::Environment webhookControllerEnvironment(CallableService *callables, CloudSyncController *cloudSync,
                                                            WebhookEventService *events);
// The support chat's identity over the signed-in account and the token function of `callables`.
std::shared_ptr<IntercomService::Identity> intercomIdentity(CallableService *callables);
// The push-token bookkeeping: no push messaging on this desktop, the token documents in the
// signed-in user's regional database.
FcmTokenService::Ports fcmTokenPorts();
// This desktop build's push messaging: none.
std::shared_ptr<PushMessagingProbe> desktopPushMessagingProbe();
