#include "find_request.h"

#include <cctype>
#include <vector>

namespace quarn::sim {
namespace {

// One character of a find request: literal, or a wildcard.
struct Symbol {
  char character;
  bool any_run = false;  // `*`
  bool any_one = false;  // `@`
};
using Pattern = std::vector<Symbol>;

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool word_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The request's text as symbols: `\` makes the next character literal.
Pattern pattern_of(const std::string& text) {
  Pattern pattern;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) {
      pattern.push_back({text[++at]});
    } else {
      pattern.push_back({text[at], text[at] == '*', text[at] == '@'});
    }
  }
  return pattern;
}

// True when `pattern` from `p` matches `text` from `t` to its end.
bool matches_whole(const Pattern& pattern, size_t p, const std::string& text, size_t t) {
  if (p == pattern.size()) return t == text.size();
  const Symbol& symbol = pattern[p];
  if (symbol.any_run) {
    for (size_t skip = t; skip <= text.size(); ++skip) {
      if (matches_whole(pattern, p + 1, text, skip)) return true;
    }
    return false;
  }
  if (t == text.size()) return false;
  if (!symbol.any_one && folded(symbol.character) != folded(text[t])) return false;
  return matches_whole(pattern, p + 1, text, t + 1);
}

// The pattern split into words at its literal non-word characters.
std::vector<Pattern> words_of(const Pattern& pattern) {
  std::vector<Pattern> words(1);
  for (const Symbol& symbol : pattern) {
    if (symbol.any_run || symbol.any_one || word_character(symbol.character)) {
      words.back().push_back(symbol);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words(1);
  for (char c : text) {
    if (word_character(c)) {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// Every word of the request matches a word of the field, whole or as its beginning.
bool words_match(const Pattern& request, const std::string& field_text, bool whole_words) {
  const std::vector<std::string> field_words = words_of(field_text);
  for (Pattern word : words_of(request)) {
    if (!whole_words) word.push_back({'*', true});
    bool found = false;
    for (const std::string& field_word : field_words)
      found = found || matches_whole(word, 0, field_word, 0);
    if (!found) return false;
  }
  return true;
}

// "quoted text": the text, literally, anywhere in the field.
bool phrase_matches(const std::string& phrase, const std::string& field_text) {
  Pattern pattern = {{'*', true}};
  for (char c : phrase) pattern.push_back({c});
  pattern.push_back({'*', true});
  return matches_whole(pattern, 0, field_text, 0);
}

}  // namespace

bool find_request_matches(const std::string& field_text, const std::string& request) {
  if (request == "*") return !field_text.empty();
  if (request == "=") return field_text.empty();
  if (request.rfind("==", 0) == 0)
    return matches_whole(pattern_of(request.substr(2)), 0, field_text, 0);
  if (request.rfind('=', 0) == 0)
    return words_match(pattern_of(request.substr(1)), field_text, true);
  if (request.size() >= 2 && request.front() == '"' && request.back() == '"') {
    return phrase_matches(request.substr(1, request.size() - 2), field_text);
  }
  return words_match(pattern_of(request), field_text, false);
}

}  // namespace quarn::sim
