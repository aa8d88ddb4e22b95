/*
 * Passes the prompts' signals on to QML and QML's answers back, holding no state of its own.
 * Constructing the host connects both request signals, and that is what makes hasView() true.
 */
#include "features/topics/team_topic_prompts_host.h"

#include "features/topics/team_topic_prompts.h"

#include <QJSEngine>

TeamTopicPromptsHost::TeamTopicPromptsHost() {
    TeamTopicPrompts &prompts = TeamTopicPrompts::instance();
    connect(&prompts, &TeamTopicPrompts::confirmRequested, this, &TeamTopicPromptsHost::confirmRequested);
    connect(&prompts, &TeamTopicPrompts::uploadRequested, this, &TeamTopicPromptsHost::uploadRequested);
    connect(&prompts, &TeamTopicPrompts::uploadingChanged, this, &TeamTopicPromptsHost::uploadingChanged);
    connect(&prompts, &TeamTopicPrompts::closed, this, &TeamTopicPromptsHost::closed);
}

TeamTopicPromptsHost *TeamTopicPromptsHost::create(QQmlEngine *, QJSEngine *) {
    static TeamTopicPromptsHost *host = new TeamTopicPromptsHost();
    // The static pointer keeps the host for the whole process, so the QML engine must not delete
    // it.
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}

void TeamTopicPromptsHost::answer(int request, bool yes) { TeamTopicPrompts::instance().answer(request, yes); }

void TeamTopicPromptsHost::startUpload(int request) { TeamTopicPrompts::instance().startUpload(request); }
