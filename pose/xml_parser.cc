#include "pose/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sys/report.h"

namespace tav {

namespace {

constexpr size_t kTextReserve = 4096;

// The size of the next block when `pending` bytes fed so far are still
// unparsed (a token the blocks left unfinished): twice that, within
// kBlockSize..kMaxBlockSize. Expat scans an unfinished token again from its
// start with each block; blocks that grow with it keep the scans of a long
// token linear in its length, and other input goes in small blocks.
size_t nextBlockSize(size_t pending) {
  return std::min(std::max(2 * pending, XMLParser::kBlockSize),
                  XMLParser::kMaxBlockSize);
}

}  // namespace

// One run of expat over one document. Handler exceptions are caught at the
// C boundary (expat is C and must not be unwound through), parsing is
// stopped, and the exception is rethrown once expat has been released.
class XMLParser::Session {
 public:
  explicit Session(XMLParser* owner) : owner_(owner) {
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) {
      fatal("tav::XMLParser::XMLParser",
            "Couldn't allocate memory for XML parser.");
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Session::onStart, &Session::onEnd);
    XML_SetCharacterDataHandler(parser_, &Session::onCharacters);
  }
  ~Session() { release(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void release() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    parser_ = nullptr;
  }

  // Of the `fed` bytes fed so far, how many expat keeps unparsed (the start
  // of a token that the next block must finish); 0 when it cannot tell.
  size_t unparsed(size_t fed) const {
    const XML_Index parsed = XML_GetCurrentByteIndex(parser_);
    if (parsed < 0 || static_cast<uint64_t>(parsed) > fed) return 0;
    return fed - static_cast<size_t>(parsed);
  }

  // Feeds one block; ends the process on malformed XML and rethrows what a
  // handler raised.
  void feed(const char* data, size_t size, bool final) {
    XML_Status status =
        XML_Parse(parser_, data, static_cast<int>(size), final ? 1 : 0);
    if (pending_) {
      release();
      std::rethrow_exception(pending_);
    }
    if (status == XML_STATUS_ERROR) {
      std::string message = "Parse error at line " +
                            std::to_string(static_cast<unsigned long>(
                                XML_GetCurrentLineNumber(parser_))) +
                            ":\n" + XML_ErrorString(XML_GetErrorCode(parser_));
      release();
      fatal("tav::XMLParser::parse", message);
    }
  }

 private:
  static void XMLCALL onStart(void* data, const XML_Char* name,
                              const XML_Char** attributes) {
    Session* session = static_cast<Session*>(data);
    session->guard([&] {
      XMLParser* owner = session->owner_;
      XMLElement element;
      element.name = name;
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
        element.attributes.emplace_back(a[0], a[1]);
      element.attributeCount = static_cast<uint32_t>(element.attributes.size());
      owner->stack_.push_back(std::move(element));
      owner->startElement(owner->stack_.back());
      owner->level_++;
    });
  }

  static void XMLCALL onEnd(void* data, const XML_Char*) {
    Session* session = static_cast<Session*>(data);
    session->guard([&] {
      XMLParser* owner = session->owner_;
      owner->level_--;
      owner->endElement(owner->stack_.back());
      owner->stack_.pop_back();
      owner->text_.clear();
    });
  }

  static void XMLCALL onCharacters(void* data, const XML_Char* text,
                                   int length) {
    Session* session = static_cast<Session*>(data);
    session->guard([&] { session->owner_->characterData(text, length); });
  }

  // Runs a handler unless parsing is already being stopped; an exception
  // stops it.
  template <typename F>
  void guard(F&& handler) {
    if (pending_) return;
    try {
      handler();
    } catch (...) {
      pending_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  XMLParser* owner_;
  XML_Parser parser_ = nullptr;
  std::exception_ptr pending_;
};

XMLParser::XMLParser() { text_.reserve(kTextReserve); }

XMLParser::~XMLParser() = default;

void XMLParser::startElement(const XMLElement&) {}

void XMLParser::endElement(const XMLElement&) {}

void XMLParser::characterData(const char* text, int length) {
  text_.append(text, static_cast<size_t>(length));
}

void XMLParser::reset() {
  stack_.clear();
  text_.clear();
  level_ = 1;
}

void XMLParser::parse(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    fatal("tav::XMLParser::parse", "Cannot open '" + path + "'.");
  }
  parse(file);
}

void XMLParser::parse(std::istream& stream) {
  reset();
  Session session(this);
  // Left uninitialised: only the bytes read into a block are ever touched.
  std::unique_ptr<char[]> block;
  size_t capacity = 0;
  for (size_t fed = 0;;) {
    const size_t size = nextBlockSize(session.unparsed(fed));
    if (capacity < size) {
      block.reset();  // the old block goes before the new comes
      block.reset(new char[size]);
      capacity = size;
    }
    // A stream that failed before this read (without reaching its end) can
    // deliver nothing more; reading on would loop forever.
    bool unreadable = stream.fail() && !stream.eof();
    if (!unreadable)
      stream.read(block.get(), static_cast<std::streamsize>(size));
    if (unreadable || stream.bad()) {
      session.release();
      fatal("tav::XMLParser::parse", "Read error");
    }
    bool end = stream.eof();
    const size_t count = static_cast<size_t>(stream.gcount());
    session.feed(block.get(), count, end);
    fed += count;
    if (end) return;
  }
}

void XMLParser::parseBuffer(const char* data, size_t size) {
  reset();
  Session session(this);
  // The same blocks a stream of these bytes would give: the input ends with
  // the first short block, so a size that is a multiple of the block size
  // ends with an empty final block.
  size_t offset = 0;
  for (;;) {
    const size_t block = nextBlockSize(session.unparsed(offset));
    size_t count = std::min(block, size - offset);
    bool end = count < block;
    session.feed(data + offset, count, end);
    offset += count;
    if (end) return;
  }
}

}  // namespace tav
