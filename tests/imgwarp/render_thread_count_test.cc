// The rendered mosaic must not depend on the number of threads: every
// parallel loop (the warpers' tiles, the equalizers' pair loop, the
// spline's filter passes) writes only its own results. Renders generated
// frames of each warp kind, plain and with -blend -fixlight, with one, two
// and three OpenMP threads and compares the files byte for byte; the same
// for the instruction-set paths forced with TAV_ISA (scalar, AVX2, AVX-512),
// which must give the scalar loops' bytes. Frames include a rig turned in
// the mosaic plane and cameras stored turned and mirrored.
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

// Renders the frame of `kind` in `dir`, plain and with -blend -fixlight,
// once for each value of the environment variable `variable`, and expects the
// same bytes from every value.
void expectSameBytes(const TempDir& dir, const Kind& kind, const char* variable,
                     const std::vector<const char*>& values) {
  std::vector<std::string> make = {
      "--out", dir.file("ds"),   "--layout", "clif06",    "--scale",
      "0.2",   "--random-gains", "0.1",      "--no-truth"};
  make.insert(make.end(), kind.args.begin(), kind.args.end());
  const CommandResult made = runCommand(TAV_MAKE_DATASET_BINARY, make);
  ASSERT_EQ(made.status, 0) << made.err;

  const char* const saved = std::getenv(variable);
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        std::vector<std::string>{"-blend", "-fixlight"}}) {
    std::string reference;
    for (const char* value : values) {
      const std::string out = dir.file(std::string("out_") + value);
      mkdir(out.c_str(), 0755);
      setenv(variable, value, 1);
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
            << kind.name << " " << (options.empty() ? "plain" : "blend")
            << " with " << variable << "=" << value;
      }
    }
  }
  if (saved != nullptr) {
    setenv(variable, savedValue.c_str(), 1);
  } else {
    unsetenv(variable);
  }
}

class RenderThreadCountTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RenderThreadCountTest, SameBytesForAnyThreadCount) {
  TempDir dir;
  expectSameBytes(dir, GetParam(), "OMP_NUM_THREADS", {"1", "2", "3"});
}

class RenderIsaTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RenderIsaTest, SameBytesForAnyInstructionSet) {
  TempDir dir;
  expectSameBytes(dir, GetParam(), "TAV_ISA", {"scalar", "avx2", "avx512"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderThreadCountTest,
    ::testing::Values(Kind{"homography", {"--warp", "homography"}},
                      Kind{"affarray", {"--warp", "affarray", "--mesh", "8"}},
                      Kind{"combo", {"--warp", "combo", "--mesh", "6"}},
                      Kind{"affine_turned_rig",
                           {"--warp", "affine", "--heading", "90", "--adjust"}},
                      Kind{"homography_rig_at_30",
                           {"--warp", "homography", "--heading", "30"}},
                      Kind{"affarray_rig_at_45",
                           {"--warp", "affarray", "--mesh", "8", "--heading",
                            "-45", "--adjust"}}),
    [](const ::testing::TestParamInfo<Kind>& info) {
      return std::string(info.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderIsaTest,
    ::testing::Values(Kind{"affine_turned_rig",
                           {"--warp", "affine", "--heading", "90", "--adjust"}},
                      Kind{"homography_rig_at_30",
                           {"--warp", "homography", "--heading", "30"}},
                      Kind{"affarray",
                           {"--warp", "affarray", "--mesh", "8", "--adjust"}}),
    [](const ::testing::TestParamInfo<Kind>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tav
