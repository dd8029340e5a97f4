// The workload analyzer: given one uploaded file or a directory unpacked from
// an archive, guesses the kind of workload and proposes how to run it (runtime
// base, entry point, ports, health check, environment hints, isolation) with
// the decisions that led there. It only reads files: nothing is executed and
// no network is touched. Stateless; any number of analyses may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"

namespace ostrel::analyzer {

// Values of AnalysisResult::type.
namespace workload_type {
inline constexpr const char* binary = "binary";
inline constexpr const char* nodejs = "nodejs";
inline constexpr const char* python = "python";
inline constexpr const char* java = "java";
inline constexpr const char* staticSite = "static-site";
inline constexpr const char* custom = "custom";
}  // namespace workload_type

inline constexpr const char* kIsolationJorvainer = "jorvainer";

struct DetectedPort {
  int port = 0;
  std::string protocol = "http";
  std::string reason;
};

struct DetectedHealth {
  std::string type = "http";
  int port = 0;      // omitted from JSON when 0
  std::string path;  // omitted when empty
  std::string reason;
};

struct EnvHint {
  std::string name;
  std::string description;
  bool required = false;
  std::string defaultValue;  // "default"; omitted when empty
};

struct BinaryInfo {
  std::string arch;
  std::string linking;  // "static" or "dynamic"
  bool stripped = true;
  std::int64_t size = 0;
  std::vector<std::string> dynLibs;  // omitted when empty
  std::string interpreter;           // omitted when empty
};

struct PackageInfo {
  std::string manager;
  std::string runtime;
  std::string version;
  int dependencies = 0;
  int devDeps = 0;
  std::string entryPoint;
  std::string framework;  // omitted when empty
};

struct Decision {
  std::string what;
  std::string choice;
  std::string why;
};

struct AnalysisResult {
  std::string type;
  int confidence = 0;
  std::string base;
  std::string baseReason;
  std::optional<std::vector<std::string>> entrypoint;  // null when none
  std::vector<DetectedPort> ports;
  std::optional<DetectedHealth> healthCheck;
  std::vector<EnvHint> envHints;
  std::string isolation = kIsolationJorvainer;
  std::string isoReason;
  std::optional<BinaryInfo> binary;
  std::optional<PackageInfo> packages;
  std::vector<Decision> decisions;
};

// The JSON form of a result, members in record order, empty optional members left out.
platform::json::Value toJson(const AnalysisResult& r);

// Analyzes the file or directory at `path` (a directory by its top-level
// names only). A single file is known by `fileName` (its entry point, the
// ".jar" test); by the last element of `path` when that is empty. Fails only
// when the path cannot be examined: "cannot access workload: <cause>".
platform::Result<AnalysisResult> Analyze(const std::string& path, const std::string& fileName = {});

// Bytes of a binary searched for port and health-path strings.
inline constexpr std::size_t kBinaryScanBytes = 2 * 1024 * 1024;
// Bytes of package.json read at most; a larger file counts as unreadable.
inline constexpr std::size_t kPackageJsonMaxBytes = 1024 * 1024;

struct PortScan {
  std::vector<DetectedPort> ports;  // at most one
  std::optional<DetectedHealth> health;
};

// The port and health-check guess from the raw bytes of a binary.
PortScan scanBinaryBytes(std::string_view bytes);

// The Node.js result for the text of a package.json (nullopt: unreadable).
AnalysisResult analyzeNodeJSText(const std::optional<std::string>& packageJson);

}  // namespace ostrel::analyzer
