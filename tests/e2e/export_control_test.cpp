// Export control at start-up of the built binary: an unparsable store file is
// reported and left as it is; enforcement without a store path is reported.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/kit/binary_process.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Byte sequence that sits between "WARNING" and the message text in both expected warning lines;
// the binary's stderr must hold exactly these bytes for the find calls below to match.
const std::string kDash = "\xe2\x80\x94";

// Reads the file in binary mode so the comparison with what was written sees every byte unchanged;
// an unopenable file gives an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts the server with `env`, waits for it to listen and stops it.
std::string startAndStop(Env env) {
  // A fresh free port per call lets the two starts in EnforcementWithoutStoreWarnsOnce run one
  // after the other without clashing.
  const unsigned short port = kit::freePort();
  kit::BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(port)}, .env = std::move(env)});
  auto started = p.start();
  // EXPECT rather than ASSERT because this helper returns a string; a failure is recorded and the
  // stderr text is still returned for the caller's checks.
  EXPECT_FALSE(started) << started.message();
  auto listening = p.waitForPort(port);
  EXPECT_FALSE(listening) << listening.message() << "\n" << p.stderrText();
  p.signal(SIGTERM);
  // Exit status 0 after SIGTERM shows that neither an unloadable store nor missing store settings
  // stop start-up or a clean shutdown.
  EXPECT_EQ(p.waitExit(20s), 0);
  return p.stderrText();
}

TEST(ExportControlStartup, UnparsableStoreIsReportedAndKept) {
  kit::TempDir tmp("e2e-exportcontrol");
  // Truncated JSON: the object and the string are never closed, so the store cannot be parsed.
  const std::string broken = "{\"sha256:abc\": {\"level\": \"ITAR\",";
  const auto path = tmp.write("store.json", broken);
  const std::string err = startAndStop({{"JORV_EXPORT_CONTROL_STORE", path.string()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
  EXPECT_NE(err.find("ExportControl: WARNING " + kDash + " could not load classification store \"" + path.string() +
                     "\" (export-control: parse store " + path.string() + ": "),
            std::string::npos)
      << err;
  // The reason text ends with "); starting empty", so the server goes on with no classifications
  // instead of failing.
  EXPECT_NE(err.find("); starting empty\n"), std::string::npos) << err;
  // A store path is set here, so the missing-store warning must stay silent even though
  // enforcement is on.
  EXPECT_EQ(err.find("enforcement is ON but"), std::string::npos) << err;
  // The unparsable file must not be rewritten or truncated on start or shutdown.
  EXPECT_EQ(readFile(path), broken);
  // No backup, temporary or replacement file may appear beside the store.
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"store.json"});
}

TEST(ExportControlStartup, EnforcementWithoutStoreWarnsOnce) {
  // Surrounding spaces and mixed case (" On ") must still switch enforcement on.
  const std::string err = startAndStop({{"JORV_EXPORT_CONTROL_ENFORCE", " On "}});
  const std::string line = "ExportControl: WARNING " + kDash +
                           " enforcement is ON but JORV_EXPORT_CONTROL_STORE is unset; classifications are in-memory "
                           "only and will be lost on restart\n";
  const auto at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching again from one past the first match proves the warning is printed exactly once.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;

  // With neither variable set, no ExportControl line may appear at all.
  EXPECT_EQ(startAndStop({}).find("ExportControl"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::tests
