// The XML export of a file's design as the simulated FMDeveloperTool writes it
// (FMSaveAsXML with base tables, layouts, value lists and the script catalogue), and a
// small reader of such documents for the exploder. Pure.
#pragma once

#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

// The document for the design of `document` (a simulated .fmp12) named `file_name`.
std::string design_xml(const Json& document, const std::string& file_name);

// One element of a parsed document.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  std::string raw;  // the element's text in the document, tags included

  std::string attribute(const std::string& key) const;
};

// Parses elements (declarations and comments are skipped). Throws quarn::Error
// "Malformed XML at offset N" when the document is not well formed.
XmlElement parse_xml(const std::string& text);

std::string xml_escape(const std::string& text);

}  // namespace quarn::sim
