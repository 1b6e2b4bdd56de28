/*
 * Tests drive XMLParser through a subclass that turns each start and end handler call into one
 * line of text, then compare those lines against the expected events. The tests cover nesting
 * levels, attribute order, and the text collected between end elements. They also feed the same
 * documents from a file, a stream and memory, including across block boundaries. Fatal endings are
 * observed in process through captureRun, which turns the exit path into a returned status plus
 * the captured messages.
 */
#include "pose/xml_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::captureRun;

// Records every event as one line of text.
class RecordingParser : public XMLParser {
 public:
  // One entry per start or end handler call, in the order the parser made the calls.
  std::vector<std::string> events;
  size_t characterCalls = 0;

 protected:
  void startElement(const XMLElement& element) override {
    // The element handed to a handler is the same object as topElement(), so a handler may use
    // either one.
    EXPECT_EQ(&element, &topElement());
    EXPECT_EQ(element.attributeCount, element.attributes.size());
    // For example "start r level 1 attrs 3 z=1 a=2 m=3"; attributes are appended in the order the
    // element's container yields them.
    std::string line = "start " + element.name + " level " +
                       std::to_string(nestingLevel()) + " attrs " +
                       std::to_string(element.attributeCount);
    for (const auto& a : element.attributes)
      line += " " + a.first + "=" + a.second;
    events.push_back(line);
  }
  void endElement(const XMLElement& element) override {
    EXPECT_EQ(&element, &topElement());
    // textBuffer() at this point holds the text gathered since the previous end element, not just
    // this element's own text.
    events.push_back("end " + element.name + " level " +
                     std::to_string(nestingLevel()) + " text [" + textBuffer() +
                     "]");
  }
  void characterData(const char* text, int length) override {
    characterCalls++;
    // The base handler still runs, so character data is handled as it would be without the
    // override.
    XMLParser::characterData(text, length);
  }
};

// "x" and "y" both show up in b's text because the buffer is emptied only at an end element; "z"
// comes after </b> and goes to a.
TEST(XMLParser, EndHandlersSeeTextSinceThePreviousEndElement) {
  RecordingParser parser;
  std::string doc = "<a>x<b>y</b>z</a>";
  parser.parseBuffer(doc.data(), doc.size());
  EXPECT_EQ(parser.events,
            (std::vector<std::string>{
                "start a level 1 attrs 0", "start b level 2 attrs 0",
                "end b level 2 text [xy]", "end a level 1 text [z]"}));
}

// The names z, a and m are not sorted, and the quotes are mixed, so a sorted container or a single
// quote style would make this fail.
TEST(XMLParser, AttributesArriveInDocumentOrder) {
  RecordingParser parser;
  std::istringstream doc("<r z=\"1\" a=\"2\" m='3'><e/></r>");
  parser.parse(doc);
  EXPECT_EQ(
      parser.events,
      (std::vector<std::string>{
          "start r level 1 attrs 3 z=1 a=2 m=3", "start e level 2 attrs 0",
          "end e level 2 text []", "end r level 1 text []"}));
}

// A document of exactly `size` bytes: one element padded with text.
std::string documentOfSize(size_t size) {
  // "<a>" takes 3 bytes and "</a>" takes 4, so the filler is size - 7 bytes; for 32768 that is
  // 32761 'q's. A size below 7 would wrap the subtraction.
  std::string doc = "<a>";
  doc += std::string(size - doc.size() - 4, 'q');
  doc += "</a>";
  return doc;
}

TEST(XMLParser, TwoFullBlocksEndWithAnEmptyFinalBlock) {
  const std::string doc = documentOfSize(2 * XMLParser::kBlockSize);
  ASSERT_EQ(doc.size(), 32768u);
  testing::TempDir dir;
  std::string path = dir.write("exact.xml", doc);
  // way 0 reads from a file, 1 from a stream, 2 from memory; input that ends exactly on a block
  // boundary must give the same two events each way.
  for (int way = 0; way < 3; way++) {
    RecordingParser parser;
    if (way == 0) parser.parse(path);
    if (way == 1) {
      std::istringstream stream(doc);
      parser.parse(stream);
    }
    if (way == 2) parser.parseBuffer(doc.data(), doc.size());
    ASSERT_EQ(parser.events.size(), 2u) << way;
    EXPECT_EQ(parser.events[1],
              "end a level 1 text [" + std::string(32768 - 7, 'q') + "]")
        << way;
  }
}

TEST(XMLParser, BlockBoundaryInsideAMultiByteCharacter) {
  // A two-byte UTF-8 character split across the first block boundary.
  std::string doc = "<a>";
  // 3 + (kBlockSize - 4) bytes come before the character, so its lead byte is the last byte of the
  // first block and its second byte starts the next block.
  doc += std::string(XMLParser::kBlockSize - doc.size() - 1, 'q');
  doc += "\xc3\xa9</a>";
  RecordingParser parser;
  parser.parseBuffer(doc.data(), doc.size());
  ASSERT_EQ(parser.events.size(), 2u);
  // The two bytes arrive joined, right after the filler.
  EXPECT_NE(parser.events[1].find("q\xc3\xa9]"), std::string::npos);
}

// Tokens that span hundreds of blocks (an attribute value, a comment, an
// element name of 8 MB): the same events from a stream and from memory, in
// time linear in the size (the alarm ends a test program that rescans each
// token once per block, which takes minutes).
TEST(XMLParser, LongTokensParseInOnePassOverTheBlocks) {
  const std::string big(8 << 20, 'q');
  struct Case {
    std::string document;
    std::vector<std::string> events;
  } cases[] = {
      {"<a v=\"" + big + "\">t</a>",
       {"start a level 1 attrs 1 v=" + big, "end a level 1 text [t]"}},
      {"<a><!--" + big + "-->t</a>",
       {"start a level 1 attrs 0", "end a level 1 text [t]"}},
      {"<" + big + ">t</" + big + ">",
       {"start " + big + " level 1 attrs 0",
        "end " + big + " level 1 text [t]"}},
  };
  // If the loop is still running after 120 seconds, SIGALRM's default action ends the whole
  // process; alarm(0) below cancels the timer.
  alarm(120);
  for (const Case& c : cases) {
    RecordingParser fromStream;
    std::istringstream stream(c.document);
    fromStream.parse(stream);
    // Compared with == inside EXPECT_TRUE, so a failure prints only the expression and not the 8
    // MB strings.
    EXPECT_TRUE(fromStream.events == c.events);
    RecordingParser fromMemory;
    fromMemory.parseBuffer(c.document.data(), c.document.size());
    EXPECT_TRUE(fromMemory.events == c.events);
  }
  alarm(0);
}

struct FailureCase {
  const char* name;
  std::string document;
  std::string message;
};

TEST(XMLParser, MalformedDocumentsEndWithTheLineAndExpatsText) {
  const std::vector<FailureCase> cases = {
      {"empty", "",
       "***tav::XMLParser::parse(): Parse error at line 1:\nno element "
       "found\n"},
      {"mismatched", "<a>\n<b>\n</a>",
       "***tav::XMLParser::parse(): Parse error at line 3:\nmismatched "
       "tag\n"},
      {"unclosed", "<a>\n\n",
       "***tav::XMLParser::parse(): Parse error at line 3:\nno element "
       "found\n"},
  };
  for (const FailureCase& c : cases) {
    RecordingParser parser;
    auto run = captureRun(
        [&] { parser.parseBuffer(c.document.data(), c.document.size()); });
    // exited is set only when the fatal handler ran, and the exit status is expected to be 1.
    EXPECT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, c.message) << c.name;
  }
}

TEST(XMLParser, EmptyFileFailsAtLineOne) {
  testing::TempDir dir;
  std::string path = dir.write("empty.xml", "");
  RecordingParser parser;
  auto run = captureRun([&] { parser.parse(path); });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.out,
            "***tav::XMLParser::parse(): Parse error at line 1:\nno element "
            "found\n");
}

TEST(XMLParser, HandlersBeforeTheErrorHaveRun) {
  RecordingParser parser;
  std::string doc = "<a><b>1</b><c></a>";
  auto run = captureRun([&] { parser.parseBuffer(doc.data(), doc.size()); });
  EXPECT_TRUE(run.exited);
  // start a, start b, end b and start c are recorded before the mismatched </a> ends the parse.
  EXPECT_EQ(parser.events.size(), 4u);
}

TEST(XMLParser, MissingFileCannotBeOpened) {
  testing::TempDir dir;
  // Only a path inside the temporary directory; no file is created there.
  std::string path = dir.file("missing.xml");
  RecordingParser parser;
  auto run = captureRun([&] { parser.parse(path); });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "***tav::XMLParser::parse(): Cannot open '" + path + "'.\n");
}

TEST(XMLParser, UnreadableInputIsAReadError) {
  testing::TempDir dir;
  RecordingParser parser;
  // A directory opens but cannot be read.
  auto run = captureRun([&] { parser.parse(dir.path()); });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.out, "***tav::XMLParser::parse(): Read error\n");

  // A stream that has already failed delivers nothing.
  std::istringstream failed("<a/>");
  // With failbit already set, the very first read delivers nothing.
  failed.setstate(std::ios::failbit);
  run = captureRun([&] { parser.parse(failed); });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.out, "***tav::XMLParser::parse(): Read error\n");
}

// A handler exception leaves parse() and the parser can be used again.
class ThrowingParser : public XMLParser {
 public:
  std::vector<std::string> ends;

 protected:
  void startElement(const XMLElement& element) override {
    if (element.name == "boom") throw std::runtime_error("boom");
  }
  void endElement(const XMLElement& element) override {
    ends.push_back(element.name + ":" + textBuffer());
  }
};

TEST(XMLParser, HandlerExceptionsReachTheCaller) {
  ThrowingParser parser;
  std::string bad = "<a>t<boom/></a>";
  EXPECT_THROW(parser.parseBuffer(bad.data(), bad.size()), std::runtime_error);
  std::string good = "<a>u</a>";
  parser.parseBuffer(good.data(), good.size());
  // Only "a:u" appears: the throw came before any end element of the bad document, and its "t" did
  // not carry over into the next parse's text.
  EXPECT_EQ(parser.ends, (std::vector<std::string>{"a:u"}));
}

}  // namespace
}  // namespace tav
