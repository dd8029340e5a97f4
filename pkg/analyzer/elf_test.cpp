// ELF facts of real programs built here, checked side by side with readelf.
#include <cstdio>
#include <regex>

#include "pkg/analyzer/detect.hpp"
#include "pkg/analyzer/elf_reader.hpp"
#include "pkg/analyzer/regular_file.hpp"
#include "pkg/analyzer/test_support.hpp"

namespace ostrel::analyzer {
namespace {

using namespace testing;

// Runs a shell command and returns all of its standard output; a failed popen gives an empty
// string, and the exit status is ignored.
std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  // Reads until fread returns 0, at end of output or on a read error.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Reference values parsed from readelf's text output, compared field by field with readElf and
// Analyze.
struct ReadelfTruth {
  std::vector<std::string> needed;
  std::string interpreter;
  bool debugInfo = false;
  std::string machine;
};

ReadelfTruth readelf(const fs::path& file) {
  ReadelfTruth t;
  std::string dyn = capture("readelf -d -W " + file.string() + " 2>/dev/null");
  // Captures the bracketed name after "(NEEDED) Shared library:", in the order readelf lists the
  // entries.
  std::regex neededRe(R"(\(NEEDED\)\s+Shared library: \[([^\]]*)\])");
  for (std::sregex_iterator it(dyn.begin(), dyn.end(), neededRe), end; it != end; ++it) t.needed.push_back((*it)[1]);
  std::smatch m;
  std::string progs = capture("readelf -l -W " + file.string() + " 2>/dev/null");
  if (std::regex_search(progs, m, std::regex(R"(\[Requesting program interpreter: ([^\]]*)\])"))) t.interpreter = m[1];
  std::string sections = capture("readelf -S -W " + file.string() + " 2>/dev/null");
  // Matches the .debug_info row's address, offset and then a size field with at least one non-zero
  // hex digit, the same non-zero-size rule readSections uses.
  t.debugInfo = std::regex_search(sections, std::regex(R"(\] \.debug_info\s+PROGBITS\s+[0-9a-f]+ [0-9a-f]+ 0*[1-9a-f])"));
  std::string header = capture("readelf -h " + file.string() + " 2>/dev/null");
  // readelf prints a description rather than the constant, for example "Advanced Micro Devices
  // X86-64".
  if (std::regex_search(header, m, std::regex(R"(Machine:\s+(.*)\n)"))) t.machine = m[1];
  return t;
}

// The port and path literals end up as data inside each built binary, where Analyze looks for
// them.
const char* kProgram = R"(#include <stdio.h>
const char *addr = "0.0.0.0:8080";
const char *health = "/healthz";
int main(void) { puts(addr); puts(health); return 0; }
)";

// One compiler invocation and the analysis result expected for its output.
struct Build {
  std::string name;
  std::string command;  // {src} and {out} are replaced
  std::string linking;
  std::string base;
  std::optional<bool> stripped;  // unset where the C library's own objects decide
};

// Builds each program, checks readElf against readelf, then checks the whole Analyze result for
// the same file.
TEST(ElfAnalysis, RealProgramsMatchReadelf) {
  Scratch s;
  fs::path src = s.write("main.c", kProgram);
  std::vector<Build> builds = {
      {"gcc-dynamic", "gcc -O1 -o {out} {src}", "dynamic", "jorv-runtime-glibc", true},
      {"gcc-dynamic-debug", "gcc -g -o {out} {src}", "dynamic", "jorv-runtime-glibc", false},
      {"gcc-static", "gcc -static -o {out} {src}", "static", "jorv-runtime-minimal", true},
      {"gcc-static-debug", "gcc -static -g -o {out} {src}", "static", "jorv-runtime-minimal", false},
      {"gcc-stripped", "gcc -g -o {out} {src} && strip {out}", "dynamic", "jorv-runtime-glibc", true},
      {"gcc-shared-lib", "gcc -shared -fPIC -o {out} {src}", "dynamic", "jorv-runtime-glibc", true},
      {"musl-dynamic", "musl-gcc -o {out} {src}", "dynamic", "jorv-runtime-musl", std::nullopt},
      {"musl-static-debug", "musl-gcc -static -g -o {out} {src}", "static", "jorv-runtime-minimal", false},
  };
  // musl-gcc is probed once; when it is missing, the musl builds are reported as failures rather
  // than skipped.
  bool haveMusl = run("command -v musl-gcc >/dev/null 2>&1") == 0;
  for (const auto& b : builds) {
    SCOPED_TRACE(b.name);
    // rfind with position 0 tests whether the name starts with "musl".
    if (b.name.rfind("musl", 0) == 0 && !haveMusl) {
      ADD_FAILURE() << "musl-gcc is missing (scripts/setup installs musl-tools)";
      continue;
    }
    fs::path out = s.root() / b.name;
    // Fills in the {src} and {out} placeholders.
    std::string cmd = std::regex_replace(std::regex_replace(b.command, std::regex("\\{src\\}"), src.string()), std::regex("\\{out\\}"),
                                         out.string());
    ASSERT_EQ(run(cmd), 0) << cmd;
    ReadelfTruth truth = readelf(out);

    auto file = RegularFile::open(out.string());
    ASSERT_TRUE(file);
    auto facts = readElf(file->fd());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->needed, truth.needed);
    EXPECT_EQ(facts->interpreter, truth.interpreter);
    EXPECT_EQ(facts->hasDebugInfo, truth.debugInfo);
    // Every build targets the host compiler's default, so this test expects an x86-64 host.
    EXPECT_EQ(truth.machine, "Advanced Micro Devices X86-64");
    EXPECT_EQ(elfMachineName(facts->machine), "EM_X86_64");

    auto r = Analyze(out.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "binary");
    EXPECT_EQ(r->confidence, 95);
    EXPECT_EQ(r->base, b.base);
    EXPECT_EQ(r->entrypoint, std::vector<std::string>{"/app/" + b.name});
    ASSERT_TRUE(r->binary);
    EXPECT_EQ(r->binary->linking, b.linking);
    // The analysis treats "stripped" as exactly the absence of debug info; the optional field
    // below also pins the expected value where it is known.
    EXPECT_EQ(r->binary->stripped, !truth.debugInfo);
    if (b.stripped) {
      EXPECT_EQ(r->binary->stripped, *b.stripped);
    }
    EXPECT_EQ(r->binary->size, static_cast<std::int64_t>(fs::file_size(out)));
    EXPECT_EQ(r->binary->dynLibs, truth.needed);
    EXPECT_EQ(r->binary->interpreter, truth.interpreter);
    ASSERT_EQ(r->ports.size(), 1u);
    EXPECT_EQ(r->ports[0].port, 8080);
    ASSERT_TRUE(r->healthCheck);
    EXPECT_EQ(r->healthCheck->path, "/health");
    ASSERT_EQ(r->decisions.size(), 2u);
    if (b.linking == "dynamic") {
      std::string libs;
      // Joins the needed libraries with ", ", for example {"libc.so.6"} gives "libc.so.6".
      for (const auto& l : truth.needed) libs += (libs.empty() ? "" : ", ") + l;
      EXPECT_EQ(r->decisions[0].why, "Dynamic binary requires: " + libs + ". Interpreter: " + truth.interpreter);
    }
  }
}

// Copies one gcc binary and overwrites its e_machine field to check how Analyze reports each
// machine.
TEST(ElfAnalysis, MachineNamesFollowTheHeader) {
  Scratch s;
  fs::path src = s.write("main.c", kProgram);
  fs::path base = s.root() / "prog";
  ASSERT_EQ(run("gcc -o " + base.string() + " " + src.string()), 0);
  struct Case {
    std::uint16_t machine;
    std::string name, readelfMachine;
  } cases[] = {{183, "EM_AARCH64", "AArch64"}, {243, "EM_RISCV", "RISC-V"}, {3, "EM_386", "Intel 80386"}, {0x7fff, "32767", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path patched = s.root() / c.name;
    fs::copy_file(base, patched);
    {
      std::fstream f(patched, std::ios::in | std::ios::out | std::ios::binary);
      // Offset 18 is after the 16-byte e_ident and the 2-byte e_type; the low byte goes first, so
      // 183 is written as 0xb7 then 0x00.
      f.seekp(18);  // e_machine, little-endian
      f.put(static_cast<char>(c.machine & 0xff)).put(static_cast<char>(c.machine >> 8));
    }
    if (!c.readelfMachine.empty()) {
      EXPECT_EQ(readelf(patched).machine, c.readelfMachine);
    }
    auto r = Analyze(patched.string());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->binary);
    EXPECT_EQ(r->binary->arch, c.name);
  }
}

// Moves the port and health strings past the first kBinaryScanBytes bytes and checks that Analyze
// finds neither.
TEST(ElfAnalysis, PortsBeyondTheScanWindowAreNotSeen) {
  Scratch s;
  fs::path src = s.write("main.c", kProgram);
  fs::path out = s.root() / "prog";
  ASSERT_EQ(run("gcc -o " + out.string() + " " + src.string()), 0);
  std::string bytes;
  {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Blank the strings inside the window and put them past it.
  for (const char* needle : {":8080", "/healthz"}) {
    auto at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    // Only the first occurrence is changed, ":8080" to "_8080" and "/healthz" to "_healthz", which
    // breaks the match inside the window.
    bytes.replace(at, 1, "_");
  }
  // Pads or truncates to exactly the window size, so the appended text starts just past it.
  bytes.resize(kBinaryScanBytes, '\0');
  bytes += ":3000 /ping";
  // The temporary stream writes and closes at the end of the statement, before Analyze opens the
  // file.
  std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
  auto r = Analyze(out.string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "binary");
  EXPECT_TRUE(r->ports.empty());
  EXPECT_FALSE(r->healthCheck);
}

}  // namespace
}  // namespace ostrel::analyzer
