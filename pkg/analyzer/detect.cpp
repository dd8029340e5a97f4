/*
 * Decides what kind of workload an uploaded file or directory holds, and builds the AnalysisResult
 * describing how to run it. Analyze stats the path and branches. A directory is judged by which
 * marker names exist at its top level, checked in a fixed order. A file is judged first by its
 * content as ELF, then by a ".jar" name, and otherwise counts as custom. Each builder fills base,
 * entry point, ports, hints and decisions from fixed text, with facts from ELF headers or
 * package.json added where read; toJson serializes any result.
 */
#include "pkg/analyzer/detect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/analyzer/elf_reader.hpp"
#include "pkg/analyzer/regular_file.hpp"

namespace ostrel::analyzer {
namespace {

using platform::Error;
using platform::Result;

const char* const kBinaryIsoReason = "Static/dynamic binary with no kernel dependencies — container isolation is optimal.";

// Returns the last path element, dropping trailing slashes first: "/srv/app/" gives "app". "/" and
// "///" both give "/", because the loop stops at one character and size 1 returns p whole.
std::string baseName(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1));
}

// stat follows symlinks and accepts any file type, so a marker that is a directory still counts as
// present.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The lambda takes unsigned char so that bytes above 0x7F reach std::tolower as non-negative
// values, as the C function requires.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

DetectedPort fixedPort(int port, const char* reason) { return DetectedPort{port, "http", reason}; }

// The words of a start script as a shell would split a simple command:
// blanks separate words, quotes group them, a backslash escapes one character.
std::vector<std::string> commandWords(std::string_view script) {
  // inWord tells an empty quoted word apart from no word. An opening quote sets it, so "" yields
  // one empty word, while runs of blanks yield none. For example, node  server.js --port "30 00"
  // gives node, server.js, --port and 30 00.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    // Inside quotes, blanks are kept. Single quotes keep every byte literally. In double quotes a
    // backslash is dropped only before ", \, $ or `. An unclosed quote runs to the end of the
    // script.
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < script.size() && std::strchr("\"\\$`", script[i + 1]) != nullptr) {
        word.push_back(script[++i]);
      } else {
        word.push_back(c);
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < script.size()) {
      word.push_back(script[++i]);
      inWord = true;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Builds the result for a file readElf accepted. Linking is judged only by whether the ELF lists
// needed libraries.
AnalysisResult analyzeELFBinary(const std::string& name, const RegularFile& file, const ElfFacts& elf) {
  AnalysisResult r;
  r.type = workload_type::binary;
  r.confidence = 95;
  r.entrypoint = std::vector<std::string>{"/app/" + name};
  r.isoReason = kBinaryIsoReason;

  BinaryInfo info;
  info.arch = elfMachineName(elf.machine);
  info.size = static_cast<std::int64_t>(file.size());
  info.stripped = !elf.hasDebugInfo;
  std::string why;
  if (!elf.needed.empty()) {
    info.linking = "dynamic";
    info.dynLibs = elf.needed;
    info.interpreter = elf.interpreter;
    // Any interpreter path containing "musl" selects the musl base. Every other dynamic binary
    // gets the glibc base, even one with an empty interpreter.
    bool musl = elf.interpreter.find("musl") != std::string::npos;
    r.base = musl ? "jorv-runtime-musl" : "jorv-runtime-glibc";
    r.baseReason = musl ? "Binary uses musl libc — using musl runtime base (~3 MB)."
                        : "Binary uses glibc — using glibc runtime base (~8 MB).";
    std::string libs;
    // Puts ", " only between names: {"libc.so.6", "libm.so.6"} gives "libc.so.6, libm.so.6".
    for (const auto& lib : elf.needed) libs += (libs.empty() ? "" : ", ") + lib;
    why = "Dynamic binary requires: " + libs + ". Interpreter: " + elf.interpreter;
  } else {
    info.linking = "static";
    r.base = "jorv-runtime-minimal";
    r.baseReason =
        "Binary is statically linked — no shared library dependencies. Using minimal base (smallest attack surface, ~1.2 MB).";
    why = "No dynamic library dependencies detected (static linking). Minimal base provides only /dev, /proc, /sys, CA certs.";
  }
  r.binary = std::move(info);
  r.decisions.push_back({"Runtime base", r.base, why});

  // Scans at most kBinaryScanBytes (2 MiB) from the file's start. If that read fails, the result
  // just has no ports or health check.
  if (auto bytes = file.readPrefix(kBinaryScanBytes)) {
    PortScan scan = scanBinaryBytes(*bytes);
    r.ports = std::move(scan.ports);
    r.healthCheck = std::move(scan.health);
  }
  r.decisions.push_back({"Isolation", kIsolationJorvainer,
                         "Binary workload with no kernel dependencies — Jorvainer (systemd-nspawn) provides optimal "
                         "isolation with minimal overhead."});
  return r;
}

AnalysisResult analyzeJAR(const std::string& name) {
  AnalysisResult r;
  r.type = workload_type::java;
  r.confidence = 90;
  r.base = "jorv-runtime-java-21";
  r.baseReason = "JAR file detected — using jorv-runtime-java-21 (JRE 21, no JDK, ~45 MB).";
  r.entrypoint = std::vector<std::string>{"java", "-jar", "/app/" + name};
  r.ports.push_back(fixedPort(8080, "Default Java web port"));
  r.isoReason = "Standard JVM application — container isolation is optimal.";
  r.decisions.push_back({"Runtime base", "jorv-runtime-java-21", "JAR file uploaded"});
  r.decisions.push_back({"Entry point", "java -jar", "Standard JAR execution"});
  return r;
}

// `name` is the file's name as the workload knows it.
AnalysisResult analyzeSingleFile(const std::string& path, const std::string& name) {
  // Content is tried before the name, so an ELF file named "x.jar" is a binary. If
  // RegularFile::open rejects the path, or the file is not ELF, control falls to the name test.
  if (auto file = RegularFile::open(path)) {
    if (auto elf = readElf(file->fd())) return analyzeELFBinary(name, *file, *elf);
  }
  std::string lowered = lower(name);
  // Compares on a lowered copy, so "app.JAR" matches, while the entry point keeps the original
  // case.
  if (lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".jar") == 0) return analyzeJAR(name);
  AnalysisResult r;
  r.type = workload_type::custom;
  r.confidence = 30;
  r.base = "jorv-runtime-minimal";
  r.baseReason = "Unknown file type — using minimal base. You may need to configure the runtime manually.";
  r.isoReason = "Default: container isolation (Jorvainer). Switch to VM if your workload needs kernel access.";
  r.decisions.push_back({"Workload type", workload_type::custom, "Could not auto-detect workload type from file"});
  return r;
}

// package.json existing is enough for Node.js. Its text is read only when the file opens and is at
// most kPackageJsonMaxBytes; otherwise nullopt goes on and the defaults stand.
AnalysisResult analyzeNodeJS(const std::string& dir) {
  std::optional<std::string> text;
  if (auto file = RegularFile::open(dir + "/package.json"); file && file->size() <= kPackageJsonMaxBytes) {
    text = file->readPrefix(kPackageJsonMaxBytes);
  }
  return analyzeNodeJSText(text);
}

AnalysisResult analyzePython(const std::string& marker) {
  AnalysisResult r;
  r.type = workload_type::python;
  r.confidence = 85;
  r.base = "jorv-runtime-python-312";
  r.baseReason = "Python project detected — using jorv-runtime-python-312 (Python 3.12, no dev tools, ~30 MB).";
  r.ports.push_back(fixedPort(8000, "Default Python web framework port"));
  r.envHints.push_back({"PORT", "HTTP listen port", false, "8000"});
  r.envHints.push_back({"PYTHONDONTWRITEBYTECODE", "Prevent .pyc files", false, "1"});
  r.isoReason = "Standard Python application — container isolation is optimal.";
  r.packages = PackageInfo{"pip", "python", "3.12", 0, 0, "", ""};
  r.decisions.push_back({"Runtime base", "jorv-runtime-python-312", "Python indicator found: " + marker});
  r.decisions.push_back({"Isolation", kIsolationJorvainer, "Standard Python application"});
  return r;
}

AnalysisResult analyzeJava(const std::string& marker) {
  AnalysisResult r;
  r.type = workload_type::java;
  r.confidence = 85;
  r.base = "jorv-runtime-java-21";
  r.baseReason = "Java/JVM project detected — using jorv-runtime-java-21 (JRE 21, no JDK, ~45 MB).";
  r.ports.push_back(fixedPort(8080, "Default Java web framework port"));
  r.isoReason = "Standard JVM application — container isolation is optimal.";
  r.packages = PackageInfo{"maven/gradle", "java", "21", 0, 0, "", ""};
  r.decisions.push_back({"Runtime base", "jorv-runtime-java-21", "Java indicator found: " + marker});
  r.decisions.push_back({"Isolation", kIsolationJorvainer, "Standard JVM application"});
  return r;
}

AnalysisResult analyzeStaticSite() {
  AnalysisResult r;
  r.type = workload_type::staticSite;
  r.confidence = 85;
  r.base = "jorv-runtime-web";
  r.baseReason = "Static site detected — using jorv-runtime-web (minimal HTTP file server, ~2 MB).";
  r.entrypoint = std::vector<std::string>{"jorv-serve", "/app/public"};
  r.ports.push_back(fixedPort(80, "Standard HTTP port"));
  r.isoReason = "Static file serving — minimal isolation needed.";
  r.decisions.push_back({"Runtime base", "jorv-runtime-web", "index.html found — static site"});
  r.decisions.push_back({"Server", "jorv-serve", "Our minimal HTTP server — no nginx/apache bloat"});
  return r;
}

AnalysisResult analyzeDirectory(const std::string& dir) {
  auto has = [&](const char* name) { return exists(dir + "/" + name); };
  if (has("package.json")) return analyzeNodeJS(dir);
  for (const char* marker : {"requirements.txt", "pyproject.toml", "setup.py", "Pipfile"})
    if (has(marker)) return analyzePython(marker);
  for (const char* marker : {"pom.xml", "build.gradle", "build.gradle.kts"})
    if (has(marker)) return analyzeJava(marker);
  if (has("index.html")) return analyzeStaticSite();
  AnalysisResult r;
  r.type = workload_type::custom;
  r.confidence = 20;
  r.base = "jorv-runtime-minimal";
  r.baseReason = "Could not auto-detect workload type. Using minimal base — you may need to add runtime dependencies.";
  r.isoReason = "Default container isolation.";
  r.decisions.push_back({"Workload type", workload_type::custom, "No recognized package manager or entry point found in directory"});
  return r;
}

}  // namespace

// Patterns are tried in table order, not by position in the bytes, and the first found wins.
// ":8080" and ":8000" come before ":80", which is a prefix of both, so "listen :80 and :8080"
// gives 8080. "/health" likewise is tried before "/healthz", so "/healthz" alone reports
// "/health".
PortScan scanBinaryBytes(std::string_view bytes) {
  static constexpr std::pair<const char*, int> kPorts[] = {{":8080", 8080}, {":8090", 8090}, {":3000", 3000},
                                                          {":8000", 8000}, {":9090", 9090}, {":5000", 5000},
                                                          {":443", 443},   {":80", 80}};
  static constexpr const char* kHealthPaths[] = {"/health", "/healthz", "/ready", "/readyz", "/ping"};
  PortScan scan;
  for (const auto& [pattern, port] : kPorts) {
    if (bytes.find(pattern) == std::string_view::npos) continue;
    scan.ports.push_back({port, "http", std::string("Found \"") + pattern + "\" in binary strings"});
    break;
  }
  for (const char* path : kHealthPaths) {
    if (bytes.find(path) == std::string_view::npos) continue;
    // Falls back to port 8080 when no port pattern was found.
    int port = scan.ports.empty() ? 8080 : scan.ports.front().port;
    scan.health = DetectedHealth{"http", port, path, std::string("Found \"") + path + "\" in binary strings"};
    break;
  }
  return scan;
}

// Fixed defaults (port 3000, PORT and NODE_ENV hints) hold even for missing or invalid text;
// package.json only refines packages and the entry point.
AnalysisResult analyzeNodeJSText(const std::optional<std::string>& packageJson) {
  AnalysisResult r;
  r.type = workload_type::nodejs;
  r.confidence = 90;
  r.base = "jorv-runtime-node-20";
  r.baseReason = "Node.js project detected — using jorv-runtime-node-20 (Node.js 20 LTS, no dev tools, ~25 MB).";
  r.ports.push_back(fixedPort(3000, "Default Node.js port"));
  r.envHints.push_back({"PORT", "HTTP listen port", false, "3000"});
  r.envHints.push_back({"NODE_ENV", "Node environment", false, "production"});
  r.isoReason = "Standard Node.js application — container isolation is optimal.";
  PackageInfo pkg{"npm", "node", "", 0, 0, "", ""};

  // Parsing without exceptions yields a discarded value for malformed text. That fails is_object,
  // as does valid JSON that is not an object, so both keep the defaults.
  nlohmann::json doc = packageJson ? nlohmann::json::parse(*packageJson, nullptr, false) : nlohmann::json();
  if (doc.is_object()) {
    if (auto it = doc.find("dependencies"); it != doc.end() && it->is_object()) {
      pkg.dependencies = static_cast<int>(it->size());
      // The framework is the first table entry present in dependencies, whatever order the package
      // lists them in.
      static constexpr std::pair<const char*, const char*> kFrameworks[] = {
          {"express", "Express.js"}, {"fastify", "Fastify"}, {"next", "Next.js"}, {"@sveltejs/kit", "SvelteKit"}, {"nuxt", "Nuxt"}};
      for (const auto& [dep, name] : kFrameworks) {
        if (it->contains(dep)) {
          pkg.framework = name;
          break;
        }
      }
    }
    if (auto it = doc.find("devDependencies"); it != doc.end() && it->is_object()) pkg.devDeps = static_cast<int>(it->size());
    // A start script that is empty or blank yields no words. entrypoint then stays unset, while
    // pkg.entryPoint holds the script text.
    if (auto scripts = doc.find("scripts"); scripts != doc.end() && scripts->is_object()) {
      if (auto start = scripts->find("start"); start != scripts->end() && start->is_string()) {
        pkg.entryPoint = start->get<std::string>();
        // The script is a command line: its words are the command to run.
        auto words = commandWords(pkg.entryPoint);
        if (!words.empty()) r.entrypoint = std::move(words);
      }
    }
    // main is used only when entryPoint is still empty, so
    // {"scripts":{"start":""},"main":"app.js"} ends as node app.js.
    if (auto main = doc.find("main"); main != doc.end() && main->is_string() && pkg.entryPoint.empty()) {
      pkg.entryPoint = main->get<std::string>();
      r.entrypoint = std::vector<std::string>{"node", pkg.entryPoint};
    }
    if (auto engines = doc.find("engines"); engines != doc.end() && engines->is_object()) {
      if (auto node = engines->find("node"); node != engines->end() && node->is_string()) pkg.version = node->get<std::string>();
    }
  }
  // There are always three decisions in this order; the second quotes the devDependencies count, 0
  // when absent.
  r.decisions.push_back({"Runtime base", "jorv-runtime-node-20", "package.json detected — Node.js project"});
  r.decisions.push_back({"Dev dependencies", "excluded",
                         std::to_string(pkg.devDeps) + " dev dependencies excluded from deployment (not needed at runtime)"});
  r.decisions.push_back({"Isolation", kIsolationJorvainer, "Standard Node.js application — no kernel dependencies"});
  r.packages = std::move(pkg);
  return r;
}

// errno is turned into text at once, before any other call can change it. Only a failed stat is an
// error; every path that exists gets a result.
platform::Result<AnalysisResult> Analyze(const std::string& path, const std::string& fileName) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Error cause("stat " + path + ": " + std::strerror(errno));
    return Error::withCause("cannot access workload: " + cause.message(), cause);
  }
  if (S_ISDIR(st.st_mode)) return analyzeDirectory(path);
  return analyzeSingleFile(path, fileName.empty() ? baseName(path) : fileName);
}

// Keys go in member order. entrypoint (null when unset), isolation, iso_reason and decisions are
// always written. ports, health_check, env_hints, binary and packages appear only when present,
// and some of their inner keys only when non-zero or non-empty.
platform::json::Value toJson(const AnalysisResult& r) {
  using platform::json::Value;
  Value out = Value::object();
  out["type"] = r.type;
  out["confidence"] = r.confidence;
  out["base"] = r.base;
  out["base_reason"] = r.baseReason;
  out["entrypoint"] = r.entrypoint ? Value(*r.entrypoint) : Value(nullptr);
  if (!r.ports.empty()) {
    Value ports = Value::array();
    for (const auto& p : r.ports) ports.push_back(Value{{"port", p.port}, {"protocol", p.protocol}, {"reason", p.reason}});
    out["ports"] = std::move(ports);
  }
  if (r.healthCheck) {
    Value h = Value::object();
    h["type"] = r.healthCheck->type;
    if (r.healthCheck->port != 0) h["port"] = r.healthCheck->port;
    if (!r.healthCheck->path.empty()) h["path"] = r.healthCheck->path;
    h["reason"] = r.healthCheck->reason;
    out["health_check"] = std::move(h);
  }
  if (!r.envHints.empty()) {
    Value hints = Value::array();
    for (const auto& e : r.envHints) {
      Value h = Value::object();
      h["name"] = e.name;
      h["description"] = e.description;
      h["required"] = e.required;
      if (!e.defaultValue.empty()) h["default"] = e.defaultValue;
      hints.push_back(std::move(h));
    }
    out["env_hints"] = std::move(hints);
  }
  out["isolation"] = r.isolation;
  out["iso_reason"] = r.isoReason;
  if (r.binary) {
    Value b = Value::object();
    b["arch"] = r.binary->arch;
    b["linking"] = r.binary->linking;
    b["stripped"] = r.binary->stripped;
    b["size"] = r.binary->size;
    if (!r.binary->dynLibs.empty()) b["dyn_libs"] = r.binary->dynLibs;
    if (!r.binary->interpreter.empty()) b["interpreter"] = r.binary->interpreter;
    out["binary"] = std::move(b);
  }
  if (r.packages) {
    Value p = Value::object();
    p["manager"] = r.packages->manager;
    p["runtime"] = r.packages->runtime;
    p["version"] = r.packages->version;
    p["dependencies"] = r.packages->dependencies;
    p["dev_deps"] = r.packages->devDeps;
    p["entry_point"] = r.packages->entryPoint;
    if (!r.packages->framework.empty()) p["framework"] = r.packages->framework;
    out["packages"] = std::move(p);
  }
  Value decisions = Value::array();
  for (const auto& d : r.decisions) decisions.push_back(Value{{"what", d.what}, {"choice", d.choice}, {"why", d.why}});
  out["decisions"] = std::move(decisions);
  return out;
}

}  // namespace ostrel::analyzer
