#pragma once

// What sibling features may use of the topic details screen: nothing yet. The screen is opened by
// the topics page (which makes its state for the open topic) and reached by other screens through
// the topic controller's pending session.
