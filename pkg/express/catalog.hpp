// The built-in catalog of software profiles that the express planner
// matches an intent against. Read-only; rows are consulted in order.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "pkg/express/express.hpp"

namespace ostrel::express {

// How a row's connection string is formed:
// "<scheme>://<user>:auto-generated@<service>-<slug><suffix>:<port><path>".
struct ConnectionTemplate {
  std::string_view scheme;  // empty: the row has no connection string
  std::string_view user;
  std::string_view service;
  int port = 0;
  std::string_view path;
};

struct Profile {
  std::vector<std::string_view> keywords;  // lower-case
  std::string_view name;
  std::string_view version;
  std::string_view icon;
  bool isPrivate = false;
  std::string_view size;
  std::string_view sizeDetail;
  std::string_view description;
  std::string_view security;
  std::string_view storage;
  ConnectionTemplate connection;
  std::vector<EnvVar> env;
};

std::span<const Profile> catalog();

}  // namespace ostrel::express
