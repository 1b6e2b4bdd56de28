// One open element of an XML document, as the XMLParser handlers see it.
#ifndef TAV_POSE_XML_ELEMENT_H_
#define TAV_POSE_XML_ELEMENT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tav {

// The element name and its attributes (name, value) in document order.
// attributeCount always equals attributes.size(); it is 0 for an element
// without attributes. A plain value, owned by the parser's element stack.
struct XMLElement {
  std::string name;
  uint32_t attributeCount = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
};

}  // namespace tav

#endif  // TAV_POSE_XML_ELEMENT_H_
