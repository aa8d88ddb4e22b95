#pragma once

class TopicController;

namespace topics {

// Start-up hands the topic controller behind the topics' ports over once it has made it, on each
// of its runs; it is held weakly, and the ports answer as without topics while there is none.
void installController(TopicController *controller);

}  // namespace topics
