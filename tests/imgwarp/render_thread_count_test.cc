// The rendered mosaic must not depend on the number of threads: every
// parallel loop (the warpers' row bands, the equalizers' pair loop, the
// spline's filter passes) writes only its own results. Renders generated
// frames of each warp kind, plain and with -blend -fixlight, with one, two
// and three OpenMP threads and compares the files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::CommandResult;
using testing::readFile;
using testing::runCommand;
using testing::runRender;
using testing::TempDir;

struct Kind {
  const char* name;
  std::vector<std::string> args;
};

class RenderThreadCountTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RenderThreadCountTest, SameBytesForAnyThreadCount) {
  TempDir dir;
  std::vector<std::string> make = {"--out",   dir.file("ds"), "--layout",
                                   "clif06",  "--scale",      "0.2",
                                   "--random-gains", "0.1",   "--no-truth"};
  make.insert(make.end(), GetParam().args.begin(), GetParam().args.end());
  const CommandResult made = runCommand(TAV_MAKE_DATASET_BINARY, make);
  ASSERT_EQ(made.status, 0) << made.err;

  const char* const saved = std::getenv("OMP_NUM_THREADS");
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-blend", "-fixlight"}}) {
    std::string reference;
    for (const char* threads : {"1", "2", "3"}) {
      const std::string out = dir.file(std::string("out") + threads);
      mkdir(out.c_str(), 0755);
      setenv("OMP_NUM_THREADS", threads, 1);
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-frame", "0", "-pose", dir.file("ds/pose.xml"),
                               dir.file("ds/data")});
      const CommandResult run = runRender(args, out);
      ASSERT_EQ(run.status, 0) << run.out;
      const std::string bytes = readFile(out + "/000000.pgm");
      ASSERT_GT(bytes.size(), 1000u);
      if (reference.empty()) {
        reference = bytes;
      } else {
        EXPECT_TRUE(bytes == reference)
            << GetParam().name << " " << (options.empty() ? "plain" : "blend")
            << " with " << threads << " threads";
      }
    }
  }
  if (saved != nullptr) {
    setenv("OMP_NUM_THREADS", savedValue.c_str(), 1);
  } else {
    unsetenv("OMP_NUM_THREADS");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderThreadCountTest,
    ::testing::Values(Kind{"homography", {"--warp", "homography"}},
                      Kind{"affarray", {"--warp", "affarray", "--mesh", "8"}},
                      Kind{"combo", {"--warp", "combo", "--mesh", "6"}}),
    [](const ::testing::TestParamInfo<Kind>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tav
