// Two small rules over express plans and intents, shared by the express
// routes and the chat-driven deploy.
#pragma once

#include <cstddef>
#include <functional>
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

// `n` random characters from a-z and 0-9.
using RandomID = std::function<std::string(std::size_t n)>;

// The workload name of an express deploy: the plan's name with every blank
// turned into "-", lower-cased, then "-" and randomID(5); when that breaks
// the workload name pattern (a dot, a leading "-", an empty name, more than
// 57 characters), "workload-" and randomID(8).
std::string expressWorkloadName(std::string_view planName, const RandomID& randomID);

}  // namespace ostrel::express
