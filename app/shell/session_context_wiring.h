#pragma once

#include "features/sessions/session_context_controller.h"

#include <QPointer>

#include <memory>

class AttachmentService;
class PersonalizationStore;

// The saved contexts' controller over the App's personalization store and cloud sync switch; a
// deleted context's files go through `attachments` (none: they stay).
std::shared_ptr<SessionContextSources> makeSessionContextSources(PersonalizationStore &store, QPointer<AttachmentService> attachments);
