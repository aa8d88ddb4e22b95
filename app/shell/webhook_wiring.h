#pragma once

#include "features/notifications/fcm_token_service.h"
#include "features/notifications/intercom_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_controller.h"
#include "features/notifications/webhook_event_service.h"

// The webhook events over the signed-in account, its regional database, the cloud-sync switch,
// the session upload check and the chat history reader, each looked up at every use.
WebhookEventService::Environment webhookEventEnvironment();
// What the recap e-mail reads: the signed-in account, its user document, the cloud-sync switch, the
// team's recap policy, the chat history reader, the recap's e-mail blocks and the catalogue of the
// user's language.
MailerSendService::RecapSources recapEmailSources();
// The App's mail proxy: the cloud proxy's mailer function.
MailerSendService::MailProxy cloudMailProxy();
// `served`, a call of the cloud proxy, with the proxy's own error answers (ProxyServedError) handed
// to the mailer as MailProxyError.
MailerSendService::MailProxy mailProxyOver(MailerSendService::MailProxy served);
// The webhook registry's controller over the callable client, the cloud-sync switch, the event
// queue's cache and the clipboard.
WebhookController::Environment webhookControllerEnvironment();
// The support chat's identity over the signed-in account and the token function.
IntercomService::Environment intercomEnvironment();
// The push-token bookkeeping: no push messaging on this desktop, the token documents in the
// signed-in user's regional database.
FcmTokenService::Environment fcmTokenEnvironment();
