// Command-line behaviour, checked by running the built binary.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_command.h"

namespace tav {
namespace {

using testing::runRender;

// The line the program prints when the scan ends without all of a frame, a pose path and a dataset
// path; most incomplete command lines below expect only this line.
const char kNeed[] =
    "***main(): Need to specify the pose datafile, frame number, as well as "
    "the dataset directory.\n";

// With no arguments the program prints its usage to standard output, exits with status 0 and
// writes nothing to standard error; this literal pins the text byte for byte.
TEST(CommandLine, UsageTextByteForByte) {
  const std::string usage =
      "Usage:\n\ntav_wa_render_mosaic [options] -frame <#> -pose <pose.xml> "
      "<path>\n\n  where the required parameters are:\n\n    -frame #     The "
      "frame to be rendered (uint)\n    -pose <path> Path to the mosaic "
      "parameters xml file\n    <path>       Path to the wide area dataset\n\n"
      "  where the [options] are:\n\n    -blend       Blend seams between "
      "images\n    -fixlight    Equalize the intensity of mosaic images\n\n";
  auto result = runRender({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, usage);
  EXPECT_EQ(result.err, "");
}

// Arguments are counted after the program's name: one argument, whatever
// it is, is too few; two are the first to reach the scan.
TEST(CommandLine, NoArgumentOrOnePrintsTheUsageText) {
  // kUsageText lacks the final newline that the program prints after it, so this string has to
  // equal the literal in the test above.
  const std::string usage = std::string(kUsageText) + "\n";
  const std::vector<std::string> cases[] = {{},         {"-blend"}, {"/data"},
                                            {"--help"}, {"-frame"}, {""}};
  for (const std::vector<std::string>& args : cases) {
    // An empty vector has no args[0] to show, and the empty-string case shows as ''.
    SCOPED_TRACE(args.empty() ? "(none)" : "'" + args[0] + "'");
    auto result = runRender(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.err, "");
  }
}

// Each of these prints kNeed and still exits 0. An unconvertible frame such as '12x' adds its own
// message first, but '-1' and '4294967295' add none and count only as a missing frame. An option
// at the end with no value counts as missing too.
TEST(CommandLine, IncompleteCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-blend", "/data"}, kNeed},
      {{"-frame", "12x", "-pose", "p.xml", "/d"},
       std::string("***main(): Cannot convert '12x' to integer.\n") + kNeed},
      {{"-pose", "p.xml", "/d", "-frame"}, kNeed},
      {{"-frame", "-1", "-pose", "p.xml", "/d"}, kNeed},
      {{"-frame", "4294967295", "-pose", "p.xml", "/d"}, kNeed},
      {{"-frame", "3", "/d", "-pose"}, kNeed},
      {{"-frame", "3", "-pose", "p.xml"}, kNeed},
  };
  for (const Case& c : cases) {
    auto result = runRender(c.args);
    // args[1] labels the failure; every case has at least two arguments.
    EXPECT_EQ(result.status, 0) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
  }
}

// The scan itself, in process: which values win.
TEST(CommandLine, ScanKeepsLastValues) {
  // Repeated options keep their last value and repeated flags stay set. An empty frame reads as 0
  // and ' +9' as 9. '-foo' is no option: the last plain word is the dataset, even when it starts
  // with '-'.
  struct Case {
    std::vector<const char*> args;
    uint32_t frame;
    const char* pose;
    const char* dataset;
    bool blend, fixlight;
  } cases[] = {
      {{"x", "-frame", "5", "-frame", "7", "-pose", "p", "d"},
       7,
       "p",
       "d",
       false,
       false},
      {{"x", "-frame", "", "-pose", "p", "d"}, 0, "p", "d", false, false},
      {{"x", "-frame", " +9", "-pose", "p", "-foo", "d2"},
       9,
       "p",
       "d2",
       false,
       false},
      {{"x", "-frame", "1", "-pose", "p", "-foo"},
       1,
       "p",
       "-foo",
       false,
       false},
      {{"x", "-blend", "-fixlight", "-blend", "-frame", "2", "-pose", "a",
        "-pose", "b", "d"},
       2,
       "b",
       "d",
       true,
       true},
  };
  for (const Case& c : cases) {
    RenderOptions options;
    // args[0] plays the program's name, which the scan skips.
    ASSERT_TRUE(scanCommandLine(static_cast<int>(c.args.size()), c.args.data(),
                                &options));
    EXPECT_EQ(options.frame, c.frame);
    // Both paths are dereferenced, so a successful scan must have set them.
    EXPECT_EQ(*options.posePath, c.pose);
    EXPECT_EQ(*options.datasetPath, c.dataset);
    EXPECT_EQ(options.blend, c.blend);
    EXPECT_EQ(options.fixlight, c.fixlight);
  }
}

TEST(CommandLine, OutputName) {
  // Frames are padded to six digits and longer numbers are kept whole. 0x80000000 is 2^31 and
  // comes out as -2147483648, the value it has as a signed 32-bit int.
  EXPECT_EQ(outputName(42), "000042.pgm");
  EXPECT_EQ(outputName(0), "000000.pgm");
  EXPECT_EQ(outputName(1234567), "1234567.pgm");
  EXPECT_EQ(outputName(0x80000000u), "-2147483648.pgm");
}

}  // namespace
}  // namespace tav
