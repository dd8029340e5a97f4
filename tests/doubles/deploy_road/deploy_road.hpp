// The outside of a deploy road for unit tests of the deploy handlers: the
// controller double (static token "t"), the Corvel double, the settings
// values a test builds its Source from, and, in command-line mode, the
// jorvainer script double (bin/) first on PATH with its call log, its copies
// ("copies/env-file", "copies/manifest", "copies/dir-mode") and TMPDIR in a
// test directory of its own. A fixture derives from it:
//
//   class DeployTest : public ::testing::Test, protected tests::doubles::DeployRoad {};
//   cliMode("fail"); ... EXPECT_EQ(toolLog(), "jorvainer deploy ...\n");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/doubles/controller/controller_double.hpp"
#include "tests/doubles/corvel/corvel_double.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests::doubles {

class DeployRoad {
 public:
  DeployRoad();

  // The controller backend on the double, with the static token.
  void controllerMode();
  // The Corvel gate on, pointed at the double.
  void gateOn();
  // The command-line backend with the script double answering as `fakeMode`
  // says (good, json-id, empty-object, error-json, fail).
  void cliMode(const std::string& fakeMode = "good");
  // The tool calls logged since the last read, one line each ("" for none).
  std::string toolLog();
  // Whether anything is left in the temporary directory.
  bool tempDirsLeft() const;

  kit::TempDir dir;
  ControllerDouble controller;
  CorvelDouble corvel;
  std::map<std::string, std::string, std::less<>> values;

 private:
  std::vector<std::unique_ptr<kit::ScopedEnv>> env_;
};

}  // namespace ostrel::tests::doubles
