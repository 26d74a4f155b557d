/*
 * Writes a file's design as an XML document and reads XML text back into a tree of elements.
 * design_xml builds one string catalogue by catalogue and leaves the nested scripts to
 * write_scripts, which calls itself for folders. parse_xml runs Parser, a recursive descent reader
 * whose methods share one offset into the text, each leaving it just past what it has read. Names
 * are escaped on writing and attribute values are unescaped on reading, while an element's raw
 * text stays as it was in the document.
 */
#include "design_xml.h"

#include "core/errors.h"
#include "fmp12_file.h"

namespace quarn::sim {
namespace {

// next_id is shared by reference through the recursion, so folders, separators and scripts draw
// from one sequence: a folder holding one script, followed by another script, gives ids 1, 2 and
// 3. A folder takes its id before its contents do.
void write_scripts(const Json& catalogue, int depth, int& next_id, std::string& out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (const Json& entry : catalogue) {
    const std::string name = xml_escape(entry.value("name", ""));
    const std::string id = std::to_string(next_id++);
    // Folders are tested first, so a folder named "-" is still written as a Group and not as a
    // Separator.
    if (entry.value("isFolder", false)) {
      out += indent + "<Group id=\"" + id + "\" name=\"" + name + "\">\n";
      write_scripts(entry.value("folderScriptNames", Json::array()), depth + 1, next_id, out);
      out += indent + "</Group>\n";
    } else if (entry.value("name", "") == "-") {
      out += indent + "<Separator id=\"" + id + "\"/>\n";
    } else {
      out += indent + "<Script id=\"" + id + "\" name=\"" + name + "\">\n";
      // A step that is not a string is written as its JSON text. Escaping matters here, since the
      // quotes in that JSON would otherwise end the attribute.
      for (const Json& step : entry.value("steps", Json::array())) {
        out += indent + "  <Step name=\"" +
               xml_escape(step.is_string() ? step.get<std::string>() : step.dump()) + "\"/>\n";
      }
      // A result becomes a closing "Exit Script" step after the listed ones; a result of 5 is
      // written as text="5".
      if (entry.contains("result")) {
        out += indent + "  <Step name=\"Exit Script\" text=\"" +
               xml_escape(entry["result"].is_string() ? entry["result"].get<std::string>()
                                                      : entry["result"].dump()) +
               "\"/>\n";
      }
      out += indent + "</Script>\n";
    }
  }
}

// Keeps only a reference to the text, so the text must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  XmlElement document() {
    skip_prolog();
    XmlElement root = element();
    return root;
  }

 private:
  [[noreturn]] void fail() const { throw Error("Malformed XML at offset " + std::to_string(at_)); }

  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Skips text, comments and processing instructions up to the next element tag.
  void skip_prolog() {
    for (;;) {
      while (at_ < text_.size() && text_[at_] != '<') ++at_;
      if (at_ >= text_.size()) fail();
      // Comments are tested before the general "<!" case, because a comment may contain '>' and
      // must be skipped up to "-->".
      if (text_.compare(at_, 4, "<!--") == 0) {
        at_ = text_.find("-->", at_);
        if (at_ == std::string::npos) fail();
        at_ += 3;
      } else if (text_.compare(at_, 2, "<?") == 0 || text_.compare(at_, 2, "<!") == 0) {
        at_ = text_.find('>', at_);
        if (at_ == std::string::npos) fail();
        ++at_;
      } else {
        // The offset now stands on the '<' of a tag, which element() requires.
        return;
      }
    }
  }

  // Takes at least one character or fails. This keeps the attribute loop in start_tag_rest moving:
  // a stray '/' yields an empty name and ends in an error instead of an endless loop.
  std::string name() {
    const size_t start = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
           text_[at_] != '>' && text_[at_] != '/' && text_[at_] != '=') {
      ++at_;
    }
    if (at_ == start) fail();
    return text_.substr(start, at_ - start);
  }

  XmlElement element() {
    // The start is kept so that raw can be cut from the opening '<' to just past the end tag. A
    // parent's raw therefore contains the raw text of its children as well.
    const size_t start = at_;
    if (text_[at_] != '<') fail();
    ++at_;
    XmlElement out;
    out.name = name();
    const bool empty = start_tag_rest(out);
    if (!empty) content_and_end_tag(out);
    out.raw = text_.substr(start, at_ - start);
    return out;
  }

  // Reads the attributes up to the end of a start tag; true when the element is empty ("/>").
  bool start_tag_rest(XmlElement& out) {
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) fail();
      // A '/' counts as the end of the tag only together with '>', so both characters are taken at
      // once.
      if (text_.compare(at_, 2, "/>") == 0) {
        at_ += 2;
        return true;
      }
      if (text_[at_] == '>') {
        ++at_;
        return false;
      }
      out.attributes.push_back(attribute());
    }
  }

  std::pair<std::string, std::string> attribute() {
    std::string key = name();
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '=') fail();
    ++at_;
    skip_space();
    // At the end of the text '\0' stands in for the quote, so the check below fails without
    // reading past the end.
    const char quote = at_ < text_.size() ? text_[at_] : '\0';
    if (quote != '"' && quote != '\'') fail();
    // The value runs to the next quote of the same kind, so double quotes may stand inside a value
    // in single quotes.
    const size_t end = text_.find(quote, at_ + 1);
    if (end == std::string::npos) fail();
    std::string value = unescape(text_.substr(at_ + 1, end - at_ - 1));
    at_ = end + 1;
    return {std::move(key), std::move(value)};
  }

  // Reads child elements (text between them is skipped) up to the element's end tag.
  void content_and_end_tag(XmlElement& out) {
    for (;;) {
      while (at_ < text_.size() && text_[at_] != '<') ++at_;
      if (at_ >= text_.size()) fail();
      if (text_.compare(at_, 2, "</") == 0) {
        at_ += 2;
        // Each level compares the end tag with its own name, so <a><b></a> fails while b is being
        // read.
        if (name() != out.name) fail();
        skip_space();
        if (at_ >= text_.size() || text_[at_] != '>') fail();
        ++at_;
        return;
      }
      if (text_.compare(at_, 4, "<!--") == 0 || text_.compare(at_, 2, "<?") == 0) {
        // skip_prolog also stops at an end tag, since "</" matches none of the things it skips;
        // the loop then handles that tag as usual.
        skip_prolog();
        continue;
      }
      out.children.push_back(element());
    }
  }

  // Goes through the text once and never rescans its output, so "&amp;lt;" becomes "&lt;" and not
  // "<".
  static std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '&') {
        out += text[i];
        continue;
      }
      const size_t end = text.find(';', i);
      const std::string entity = end == std::string::npos ? "" : text.substr(i + 1, end - i - 1);
      if (entity == "amp")
        out += '&';
      else if (entity == "lt")
        out += '<';
      else if (entity == "gt")
        out += '>';
      else if (entity == "quot")
        out += '"';
      else if (entity == "apos")
        out += '\'';
      else {
        // An entity outside the five named ones, or an '&' without a ';', is kept as text: only
        // the '&' is copied and the scan goes on with the next character, so "&#10;" comes out
        // unchanged.
        out += '&';
        continue;
      }
      // Moves to the ';', which the loop's own step then passes.
      i = end;
    }
    return out;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

// Returns the first match. A missing attribute and an empty one both read as "".
std::string XmlElement::attribute(const std::string& key) const {
  for (const auto& [attribute_name, value] : attributes) {
    if (attribute_name == key) return value;
  }
  return "";
}

// The apostrophe is left alone, which suits design_xml because it puts its attribute values in
// double quotes.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string design_xml(const Json& document, const std::string& file_name) {
  // This is a lookup on a const document, which does not add a missing key, so "design" must be
  // present.
  const Json& design = document["design"];
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<FMSaveAsXML version=\"2.2.3.0\" File=\"" + xml_escape(file_name) +
         "\" Source=\"fms-sim\" DesignVersion=\"" + std::to_string(design.value("version", 1)) +
         "\">\n  <Structure>\n    <BaseTableCatalog>\n";
  // Ids are positions counted from 1 in each catalogue, and field ids start again in each table.
  // They are not stored in the design, so removing the first layout shifts the ids of those after
  // it.
  int id = 1;
  for (const Json& table : design.value("tables", Json::array())) {
    out += "      <BaseTable id=\"" + std::to_string(id++) + "\" name=\"" +
           xml_escape(table.value("name", "")) + "\">\n";
    int field_id = 1;
    for (const Json& field : table.value("fields", Json::array())) {
      out += "        <Field id=\"" + std::to_string(field_id++) + "\" name=\"" +
             xml_escape(field.is_string() ? field.get<std::string>() : field.value("name", "")) +
             "\"/>\n";
    }
    out += "      </BaseTable>\n";
  }
  out += "    </BaseTableCatalog>\n    <LayoutCatalog>\n";
  id = 1;
  for (const Json& layout : design.value("layouts", Json::array())) {
    out += "      <Layout id=\"" + std::to_string(id++) + "\" name=\"" +
           xml_escape(layout.is_string() ? layout.get<std::string>() : layout.value("name", "")) +
           "\"/>\n";
  }
  out += "    </LayoutCatalog>\n    <ValueListCatalog>\n";
  id = 1;
  for (const Json& list : design.value("value_lists", Json::array())) {
    out += "      <ValueList id=\"" + std::to_string(id++) + "\" name=\"" +
           xml_escape(list.is_string() ? list.get<std::string>() : list.value("name", "")) +
           "\"/>\n";
  }
  out += "    </ValueListCatalog>\n    <ScriptCatalog>\n";
  id = 1;
  // Depth 3 gives an indent of six spaces, in line with the entries of the other catalogues.
  write_scripts(design.value("scripts", Json::array()), 3, id, out);
  out += "    </ScriptCatalog>\n  </Structure>\n</FMSaveAsXML>\n";
  return out;
}

XmlElement parse_xml(const std::string& text) { return Parser(text).document(); }

}  // namespace quarn::sim
