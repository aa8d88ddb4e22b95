#pragma once

class AuthenticationRepository;
class CloudSyncController;
class OrgCloudSyncPolicyService;
class SharedTopicController;

// Makes and registers the team topic controller over the App's callables, sign-in state, team
// policy and cloud-sync switch, and follows their changes with reloads. Each of them may be absent.
SharedTopicController *registerSharedTopicController(AuthenticationRepository *auth, OrgCloudSyncPolicyService *teamPolicy,
                                                     CloudSyncController *cloudSync);

