#pragma once

// The files sections of the topic settings and the context editor: the signed-in account, the
// attachment store and service, the attachment root and the toasts.
void installContextAttachmentsSectionEnvironment();
