#pragma once

// What other features may use of the session details: the removal from a team topic that a team
// topic's screen hands the details it opens.
#include "features/session_details/session_team_topic_removal_port.h"
