// The demonstration document: a support chatbot's ROS document that start-up
// puts into an empty store. It validates with no errors and no warnings.
#pragma once

#include "pkg/ros/document.hpp"
#include "platform/clock/clock.hpp"

namespace ostrel::ros {

// A new demonstration document without an id, its times set to `built`.
ROSDocument DemoDocument(platform::TimePoint built);

}  // namespace ostrel::ros
