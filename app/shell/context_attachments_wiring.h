#pragma once

#include <QPointer>

#include <memory>

class AttachmentService;
class AttachmentStore;

// The attachment store and service the files sections read, made after the sections are installed:
// start-up names each once it is made. One absent or gone reads as the service's absence.
struct ContextAttachmentsServices {
    QPointer<AttachmentStore> store;
    QPointer<AttachmentService> service;
};

// The files sections of the topic settings and the context editor: the signed-in account, the
// attachment store and service `services` names, the attachment root and the toasts.
void installContextAttachmentsSectionEnvironment(std::shared_ptr<const ContextAttachmentsServices> services);
