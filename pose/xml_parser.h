// XMLParser: base class of the event-driven readers of XML files.
#ifndef TAV_POSE_XML_PARSER_H_
#define TAV_POSE_XML_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <string>
#include <vector>

#include "pose/xml_element.h"

namespace tav {

// Feeds a document to expat in blocks, keeps the stack of open elements
// (innermost last) and collects character data in a text buffer. Blocks hold
// kBlockSize bytes, except while expat holds an unfinished token (a long
// attribute value, comment or name): then the next block is twice the
// unparsed length (up to kMaxBlockSize), so that parsing stays linear in the
// file size. Only the pieces in which character data arrives depend on the
// block sizes; the text buffer and the events do not.
// Derived readers override the three handlers and read textBuffer() and
// topElement() from inside them.
//
// The text buffer is cleared only after an end element, so an end handler
// sees all character data since the previous end element anywhere in the
// document: for a leaf it is the white space before its start tag followed by
// its content; for an element with children, the data after the last child.
//
// Errors end the process with status 1 through tav::fatal / tav::fatalExit
// (see sys/report.h). When a handler leaves by an exception (a conversion
// error, or a fatal handler that throws), parsing stops, the expat parser is
// released and the exception reaches the caller of parse().
//
// Owns its stack and buffer. Not thread-safe; one parse at a time.
class XMLParser {
 public:
  static constexpr size_t kBlockSize = 16384;
  static constexpr size_t kMaxBlockSize = size_t{1} << 30;  // expat takes int

  XMLParser();
  virtual ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // Opens the file and parses it as a whole. Fatal messages:
  //   "***tav::XMLParser::parse(): Cannot open '<path>'." and those of
  //   parse(std::istream&).
  void parse(const std::string& path);

  // Parses everything that can be read from the stream. Fatal messages:
  //   "***tav::XMLParser::XMLParser(): Couldn't allocate memory for XML
  //   parser." when expat cannot be created,
  //   "***tav::XMLParser::parse(): Read error" when the stream goes bad (or
  //   is unreadable from the start),
  //   "***tav::XMLParser::parse(): Parse error at line <n>:\n<expat text>"
  //   for malformed XML (an empty document fails at line 1).
  // Handlers run before the malformed part is reached; their effects stay.
  void parse(std::istream& stream);

  // Parses a document held in memory, in the same blocks and with the same
  // messages as parse(std::istream&). Touches no file.
  void parseBuffer(const char* data, size_t size);

 protected:
  // Called after the element has been pushed; it is topElement().
  virtual void startElement(const XMLElement& element);
  // Called before the element is popped; it is topElement().
  virtual void endElement(const XMLElement& element);
  // Appends the bytes to the text buffer.
  virtual void characterData(const char* text, int length);

  const std::string& textBuffer() const { return text_; }
  std::string& textBuffer() { return text_; }
  // The innermost open element; the stack is never empty inside a handler.
  const XMLElement& topElement() const { return stack_.back(); }
  int32_t nestingLevel() const { return level_; }

 private:
  class Session;

  // Resets the element stack, the text buffer and the nesting level.
  void reset();

  std::string text_;
  int32_t level_ = 1;
  std::vector<XMLElement> stack_;
};

}  // namespace tav

#endif  // TAV_POSE_XML_PARSER_H_
