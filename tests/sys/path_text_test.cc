/*
 * Table tests for joining paths, taking file extensions, trimming white space, and converting text
 * to int, uint and double, including the exact messages for refused text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sys/path.h"
#include "sys/text.h"

namespace tav {
namespace {

// Any run of trailing slashes on dir collapses to one separator, a root of only slashes stays "/",
// and an empty dir gives the bare name.
TEST(JoinPath, Table) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"data", "x.raw", "data/x.raw"},    {"data/", "x.raw", "data/x.raw"},
      {"data///", "x.raw", "data/x.raw"}, {"/", "x.raw", "/x.raw"},
      {"///", "x.raw", "/x.raw"},         {"", "x.raw", "x.raw"},
      {"/a/b/", "c", "/a/b/c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(c.dir, c.name), c.expected) << c.dir;
}

// The result is what follows the last '.' or '/', with its case kept; with neither in the path it
// is empty.
TEST(FileExtension, Table) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a.raw", "raw"},     {"a.", ""},
      {"noext", ""},        {"dir/file", "file"},
      {"d.x/file", "file"}, {"a.b.RAW", "RAW"},
      {"dir/", ""},         {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fileExtension(c.path), c.expected) << c.path;
}

TEST(Trim, RemovesSurroundingWhiteSpace) {
  EXPECT_EQ(trim("  6 \t\n"), "6");
  EXPECT_EQ(trim(" \t\r\n "), "");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim(""), "");
}

// Empty text converts to zero. "-1" as a uint wraps to the largest unsigned long.
TEST(Conversions, AcceptLeadingBlanksAndSigns) {
  EXPECT_EQ(toUint("6"), 6u);
  EXPECT_EQ(toUint("   6"), 6u);
  EXPECT_EQ(toUint(""), 0u);
  EXPECT_EQ(toUint("-1"), static_cast<unsigned long>(-1));
  EXPECT_EQ(toInt(" -42"), -42);
  EXPECT_EQ(toInt("+7"), 7);
  EXPECT_EQ(toInt(""), 0);
  EXPECT_DOUBLE_EQ(toDouble(" -1.5e2"), -150.0);
  EXPECT_EQ(toDouble(""), 0.0);
}

// Any character left unconverted is refused, even one trailing space. Blanks alone are refused
// too, while the empty string gives 0.
TEST(Conversions, RefuseUnconvertedCharactersWithExactMessages) {
  struct Case {
    std::string text;
    // Selects which of the three conversions the loop calls.
    int kind;  // 0 int, 1 uint, 2 double
    const char* message;
  } cases[] = {
      {"6 ", 1, "Cannot convert '6 ' to uint."},
      {"12x", 0, "Cannot convert '12x' to int."},
      {"1.5.2", 2, "Cannot convert '1.5.2' to double."},
      {"  ", 0, "Cannot convert '  ' to int."},
      {std::string("7\0", 2), 1, nullptr},
  };
  for (const Case& c : cases) {
    try {
      if (c.kind == 0) toInt(c.text);
      if (c.kind == 1) toUint(c.text);
      if (c.kind == 2) toDouble(c.text);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const std::runtime_error& e) {
      // The case with an embedded NUL only has to raise an error; its message is not checked.
      if (c.message != nullptr) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace tav
