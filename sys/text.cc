#include "sys/text.h"

#include <cctype>
#include <cstdlib>

#include "sys/report.h"

namespace tav {

namespace {

[[noreturn]] void cannotConvert(const std::string& text, const char* type) {
  raise("Cannot convert '" + text + "' to " + type + ".");
}

}  // namespace

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    begin++;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    end--;
  return text.substr(begin, end - begin);
}

// The conversions stop at an embedded NUL as the C functions do; such a text
// is not fully converted and is refused.
long toInt(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size()) cannotConvert(text, "int");
  return value;
}

unsigned long toUint(const std::string& text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size()) cannotConvert(text, "uint");
  return value;
}

double toDouble(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) cannotConvert(text, "double");
  return value;
}

}  // namespace tav
