// Certificates for node agent tests: make_agent_certs.sh run into a
// directory, and client certificate directories assembled from its files.
#pragma once

#include <filesystem>
#include <string>

#include "platform/errors/result.hpp"

namespace ostrel::tests::doubles {

// Runs $OSTREL_SOURCE_DIR/tests/doubles/make_agent_certs.sh into `dir`.
platform::Error makeAgentCerts(const std::filesystem::path& dir);

// `parent`/`name` holding ca.crt, client.crt and client.key copied from the
// files of `certs` named here (an empty name leaves that file out).
std::filesystem::path clientCertDir(const std::filesystem::path& certs, const std::filesystem::path& parent,
                                    const std::string& name, const std::string& ca = "ca.crt",
                                    const std::string& cert = "client.crt", const std::string& key = "client.key");

}  // namespace ostrel::tests::doubles
