#pragma once

class SharedTopicController;

// Makes and registers the team topic controller over the App's callables, sign-in state, team
// policy and cloud-sync switch, and follows their changes with reloads.
SharedTopicController *registerSharedTopicController();

