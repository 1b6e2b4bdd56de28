// Text trimming and text-to-number conversion for the pose-file reader.
#ifndef TAV_SYS_TEXT_H_
#define TAV_SYS_TEXT_H_

#include <string>

namespace tav {

// The text without leading and trailing characters for which isspace() holds.
std::string trim(const std::string& text);

// Convert like strtol / strtoul / strtod (base 10, leading white space and a
// sign accepted; toUint wraps a minus sign around; the empty text gives 0).
// When any character is left unconverted, throw std::runtime_error with
// "Cannot convert '<text>' to int." (uint., double. respectively).
long toInt(const std::string& text);
unsigned long toUint(const std::string& text);
double toDouble(const std::string& text);

}  // namespace tav

#endif  // TAV_SYS_TEXT_H_
