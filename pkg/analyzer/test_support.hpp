// Helpers shared by the analyzer's tests: scratch directories, archives made
// with Python's tarfile and zipfile, and programs built with the C compilers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::analyzer::testing {

namespace fs = std::filesystem;

// A fresh directory removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "analyzer-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path write(const std::string& rel, const std::string& content) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  fs::path root_;
};

inline int run(const std::string& command) { return std::system(command.c_str()); }

// The Python interpreter: the system's, which starts faster than a shim.
inline std::string pythonProgram() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Builds files with Python in one run: each snippet sees `out`, the path it
// must write, and the modules io, os, sys, tarfile, zipfile and `prelude`.
inline void pythonBatch(const fs::path& dir, const std::string& prelude,
                        const std::vector<std::pair<std::string, fs::path>>& snippets) {
  fs::path script = dir / "make.py";
  std::ofstream f(script);
  f << "import io, os, sys, tarfile, zipfile, warnings\nwarnings.simplefilter('ignore')\n" << prelude << "\n";
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    f << "def case_" << i << "(out):\n    pass\n";
    std::string line;
    for (char c : snippets[i].first + "\n") {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      f << "    " << line << "\n";
      line.clear();
    }
    f << "    for v in list(locals().values()):\n"
         "        if isinstance(v, (tarfile.TarFile, zipfile.ZipFile)): v.close()\n";
    f << "case_" << i << "(" << std::quoted(snippets[i].second.string()) << ")\n";
  }
  f.close();
  ASSERT_EQ(run(pythonProgram() + " " + script.string()), 0);
  fs::remove(script);
}

inline void python(const fs::path& dir, const std::string& code, const fs::path& outPath) {
  pythonBatch(dir, "", {{code, outPath}});
}

// Python helpers available to archive-building snippets.
inline const std::string kTarHelpers = R"(
def tar_add(t, name, data=b"", **kw):
    info = tarfile.TarInfo(name)
    for k, v in kw.items():
        setattr(info, k, v)
    if info.type in (tarfile.REGTYPE, tarfile.AREGTYPE):
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    else:
        t.addfile(info)
)";

// Every path under `dir`, relative, sorted.
inline std::vector<std::string> listTree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ostrel::analyzer::testing
