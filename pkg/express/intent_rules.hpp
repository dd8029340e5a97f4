// Two small rules over express plans and intents, shared by the express
// routes and the chat-driven deploy.
#pragma once

#include <string>
#include <string_view>

#include "pkg/express/express.hpp"

namespace ostrel::express {

// The runtime base id of a plan, first rule that holds (case-sensitive):
// version contains "Node", "Python" or "Java" -> jorv-runtime-node-20,
// -python-312, -java-21; name "Static Site" or "Web Server" ->
// jorv-runtime-web; else jorv-runtime-minimal.
std::string planToBase(const ExpressPlan& plan);

// Whether the lower-cased intent contains a desktop keyword anywhere, also
// inside a longer word ("obs" in "observability", "office" in "back-office").
bool isDesktopIntent(std::string_view intent);

}  // namespace ostrel::express
