// SPDX-License-Identifier: Apache-2.0
#include "document_bounds.hpp"

#include <algorithm>

namespace camarm::detail {
namespace {

// A byte order mark takes three of these bytes and "<?xml" five; with fewer, an XML file that
// starts with the mark would be taken for YAML.
constexpr std::size_t kSignatureBytes = 8;  // enough for a byte order mark and "<?xml"

// Newline is left out because it does more than separate values: in YAML it also restarts the
// column count. Callers test for it themselves.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Characters that are part of a value in either syntax and never change the scan's state.
bool isValueCharacter(char c) {
  // '-' is missing on purpose: it can open a YAML item, so it has to go through the state
  // machines, as does any byte not listed here.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '_';
}

// A quote opens a string only where a value starts, as in YAML; elsewhere it is part of a plain value.
bool valueMayStartAfter(char c) {
  // `c` is the last significant character, not the one just before; '\n' stands for the start of a
  // line's content. In `a 'b'` it is 'a', so the quote stays plain text.
  return c == '\n' || c == ':' || c == ',' || c == '[' || c == '{' || c == '-' || c == '?';
}

std::string sizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The size is checked before the piece is looked at, so a piece that crosses the limit is not
// scanned; exactly maxBytes still passes. Until eight bytes are in, they are only collected: after
// pieces of 5 and 10 bytes, the second gives 3 to the prefix and its other 7 are scanned directly.
bool DocumentBounds::feed(const char *data, std::size_t size) {
  if (!m_sReason.empty()) return false;
  m_uBytes += size;
  if (m_uBytes > m_limits.maxBytes) return fail("the document is larger than " + sizeText(m_limits.maxBytes));
  if (m_syntax != Syntax::Undecided) return scan(data, size);
  const std::size_t take = std::min(size, kSignatureBytes - m_sPrefix.size());
  m_sPrefix.append(data, take);
  if (m_sPrefix.size() < kSignatureBytes) return true;
  return decideAndScan(data + take, size - take);
}

// A document of fewer than eight bytes is still unscanned at this point, so its limits are checked
// here. Brackets or tags left open are not an error.
bool DocumentBounds::finish() {
  if (!m_sReason.empty()) return false;
  return m_syntax != Syntax::Undecided || decideAndScan(nullptr, 0);
}

bool DocumentBounds::decideAndScan(const char *data, std::size_t size) {
  std::string_view start(m_sPrefix);
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  m_syntax = start.substr(0, 5) == "<?xml" ? Syntax::Xml : Syntax::YamlOrJson;
  // `start` views m_sPrefix, so it must not be used after this move. The held bytes, byte order
  // mark included, are scanned before the rest to keep the document's order.
  const std::string prefix = std::move(m_sPrefix);
  return scan(prefix.data(), prefix.size()) && scan(data, size);
}

// Most of a large document is numbers and blanks, which only start or end a value: a tight loop takes
// them, and the state machines the rest.
bool DocumentBounds::scan(const char *data, std::size_t size) {
  const bool xml = m_syntax == Syntax::Xml;
  for (std::size_t i = 0; i < size;) {
    // A pending dash keeps YAML out of the fast loop, because scanYaml must see the next character
    // to tell "- " from "-5". All state lives in members, so a token or quote may span two pieces.
    const bool plainState = xml ? m_xml == XmlState::Text : m_yaml == YamlState::Content && m_iDashes == 0;
    if (plainState) {
      const std::size_t start = i;
      for (; i < size; ++i) {
        const char c = data[i];
        if (isValueCharacter(c)) {
          if (m_bInToken) continue;
          m_bInToken = true;
          m_lastSignificant = 'a';
          if (!countValue()) return false;
        } else if (c == ' ' || c == '\t') {
          m_bInToken = false;
        } else {
          break;
        }
      }
      // Brings m_previous and the column to where the state machine would have left them; a later
      // '#' or "- " depends on both.
      if (i > start) {
        m_previous = data[i - 1];
        m_uColumn += i - start;
      }
      if (i == size) break;
    }
    if (!(xml ? scanXml(data[i]) : scanYaml(data[i]))) return false;
    ++i;
  }
  return true;
}

bool DocumentBounds::fail(std::string reason) {
  m_sReason = std::move(reason);
  return false;
}

bool DocumentBounds::enterLevel(int depth) {
  if (depth <= m_limits.maxNesting) return true;
  return fail("the document nests deeper than " + std::to_string(m_limits.maxNesting) + " levels");
}

// Exactly maxValues is still accepted. Tokens are split at blanks, so `1.5 2` counts as two.
bool DocumentBounds::countValue() {
  if (++m_uValues <= m_limits.maxValues) return true;
  return fail("the document holds more than " + std::to_string(m_limits.maxValues) + " values");
}

bool DocumentBounds::scanXml(char c) {
  bool ok = true;
  switch (m_xml) {
    case XmlState::Text:
      if (c == '<') {
        m_xml = XmlState::TagOpen;
        m_bInToken = false;
      } else if (isBlank(c) || c == '\n') {
        m_bInToken = false;
      } else if (!m_bInToken) {
        m_bInToken = true;
        ok = countValue();
      }
      break;
    case XmlState::TagOpen:
      if (c == '/') {
        m_xml = XmlState::EndTag;
      } else if (c == '?') {
        m_xml = XmlState::Instruction;
      } else if (c == '!') {
        m_xml = XmlState::Declaration;
        m_iDashes = 0;
      } else {
        m_xml = XmlState::StartTag;
        // An element counts as a value as well as a level, so a long run of empty elements also
        // reaches the value limit.
        ok = enterLevel(++m_iElements) && countValue();
      }
      break;
    case XmlState::StartTag:
      // Inside quotes a '>' does not end the tag, as in `<a b="x>y">`.
      if (c == '"' || c == '\'') {
        m_quote = c;
        m_xmlBeforeQuote = XmlState::StartTag;
        m_xml = XmlState::Quoted;
      } else if (c == '>') {
        // `<a/>` has no end tag, so the level opened at its name is given back here.
        if (m_previous == '/') --m_iElements;
        m_xml = XmlState::Text;
      }
      break;
    case XmlState::EndTag:
      if (c == '>') {
        // Kept at zero or above, so that a surplus end tag cannot hide later nesting behind a
        // negative count.
        m_iElements = std::max(0, m_iElements - 1);
        m_xml = XmlState::Text;
      }
      break;
    case XmlState::Quoted:
      if (c == m_quote) m_xml = m_xmlBeforeQuote;
      break;
    case XmlState::Instruction:
      if (c == '>' && m_previous == '?') m_xml = XmlState::Text;
      break;
    case XmlState::Declaration:
      if (c == '-' && m_iDashes >= 0 && ++m_iDashes == 2) {
        m_xml = XmlState::Comment;
        m_iDashes = 0;
      } else if (c != '-') {
        m_iDashes = -1;  // not a comment
        if (c == '>') m_xml = XmlState::Text;
      }
      break;
    case XmlState::Comment:
      // Tested before the count is updated, since the '>' itself resets it. The count starts at
      // zero after "<!--", so the opening dashes cannot also close the comment.
      if (c == '>' && m_iDashes >= 2) m_xml = XmlState::Text;
      m_iDashes = c == '-' ? m_iDashes + 1 : 0;
      break;
  }
  m_previous = c;
  return ok;
}

// A block node starting at `column`: it closes the nodes at deeper columns and opens a level unless it
// continues the node at its own column.
void DocumentBounds::placeBlockNode(std::size_t column) {
  while (!m_vBlock.empty() && m_vBlock.back() > column) m_vBlock.pop_back();
  // The columns stay strictly increasing and their number is the block depth: with {0, 2, 4},
  // column 2 leaves {0, 2} and column 1 leaves {0, 1}.
  if (m_vBlock.empty() || m_vBlock.back() < column) m_vBlock.push_back(column);
}

bool DocumentBounds::scanYaml(char c) {
  const char previous = m_previous;
  m_previous = c;
  switch (m_yaml) {
    case YamlState::LineStart:
      if (c == ' ' || c == '\t') {
        ++m_uColumn;
        return true;
      }
      if (c == '\n' || c == '\r') {
        m_uColumn = 0;
        return true;
      }
      if (c == '#') {
        m_yaml = YamlState::Comment;
        return true;
      }
      m_yaml = YamlState::Content;
      m_lastSignificant = '\n';
      m_iDashes = 0;
      // Within flow brackets indentation carries no structure, so the block nodes stay as they
      // are.
      if (m_iFlow == 0) {
        placeBlockNode(m_uColumn);
        if (!enterLevel(static_cast<int>(m_vBlock.size()))) return false;
      }
      break;
    case YamlState::Content:
      break;
    case YamlState::SingleQuoted:
      if (c == '\'') m_yaml = YamlState::SingleQuoteEnd;
      return true;
    // Whether a quote closed the string shows only at the next character, which, unless it is
    // another quote, is then handled as ordinary content below.
    case YamlState::SingleQuoteEnd:
      if (c == '\'') {  // '' inside a single-quoted string is one quote
        m_yaml = YamlState::SingleQuoted;
        return true;
      }
      m_yaml = YamlState::Content;
      m_lastSignificant = '\'';
      break;
    case YamlState::DoubleQuoted:
      if (c == '\\') {
        m_yaml = YamlState::DoubleEscape;
      } else if (c == '"') {
        m_yaml = YamlState::Content;
        m_lastSignificant = '"';
      }
      return true;
    case YamlState::DoubleEscape:
      m_yaml = YamlState::DoubleQuoted;
      return true;
    case YamlState::Comment:
      if (c == '\n') {
        m_yaml = YamlState::LineStart;
        m_uColumn = 0;
      }
      return true;
  }

  // Content of a line. A "- " item puts its content one level deeper, at its own column.
  ++m_uColumn;
  // In `- - 5` the nodes land at columns 0, 2 and 4, which makes three levels, and three values
  // are counted: each dash and the 5.
  if (m_iDashes == 1) {
    m_iDashes = 0;
    if (c == ' ' || c == '\t') {
      m_lastSignificant = '-';
      m_bInToken = false;
      m_iDashes = 2;
      return true;
    }
    m_bInToken = true;  // "-5": a value, counted at its '-'
  } else if (m_iDashes == 2 && !isBlank(c) && c != '\n') {
    m_iDashes = 0;
    if (m_iFlow == 0) {
      // The column was already advanced past this character, hence the minus one.
      placeBlockNode(m_uColumn - 1);
      if (!enterLevel(static_cast<int>(m_vBlock.size()))) return false;
    }
  }
  switch (c) {
    case '\n':
      m_yaml = YamlState::LineStart;
      m_uColumn = 0;
      m_bInToken = false;
      m_iDashes = 0;
      return true;
    case ' ':
    case '\t':
    case '\r':
      m_bInToken = false;
      return true;
    case '[':
    case '{':
      m_bInToken = false;
      m_lastSignificant = c;
      ++m_iFlow;
      // Brackets add to the block depth around them: in `a: [[1` the inner bracket is at level 3,
      // and a JSON document's outer brace is at level 2.
      return enterLevel(static_cast<int>(m_vBlock.size()) + m_iFlow);
    case ']':
    case '}':
      m_bInToken = false;
      m_lastSignificant = c;
      m_iFlow = std::max(0, m_iFlow - 1);
      return true;
    case ',':
    case ':':
      m_bInToken = false;
      m_lastSignificant = c;
      return true;
    case '#':
      // In `a#b` the '#' belongs to the value.
      if (isBlank(previous) || m_lastSignificant == '\n') {
        m_yaml = YamlState::Comment;
        return true;
      }
      break;
    case '"':
    case '\'':
      if (!m_bInToken && valueMayStartAfter(m_lastSignificant)) {
        m_yaml = c == '"' ? YamlState::DoubleQuoted : YamlState::SingleQuoted;
        return countValue();
      }
      break;
    case '-':
      if (!m_bInToken && (m_lastSignificant == '\n' || m_lastSignificant == '-') && m_iFlow == 0) {
        m_iDashes = 1;
        // Marks the dash as ordinary text until a blank follows, so `---` is one value and opens
        // no items.
        m_lastSignificant = 'a';
        return countValue();
      }
      break;
    default:
      break;
  }
  // Whatever gets here is plain text, counted once at its first character.
  m_lastSignificant = 'a';
  if (m_bInToken) return true;
  m_bInToken = true;
  return countValue();
}

}  // namespace camarm::detail
