// SPDX-License-Identifier: Apache-2.0
// A light scan of a parameter file's text, run before the storage layer parses it, that refuses a
// document too large, too deeply nested or holding too many values for any real parameter file. The
// storage layer's parsers recurse once per nesting level and keep every value in memory, so such a
// document would otherwise overflow the stack or exhaust memory.
#ifndef CAMARM_PARAMS_DOCUMENT_BOUNDS_HPP
#define CAMARM_PARAMS_DOCUMENT_BOUNDS_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace camarm::detail {

struct DocumentLimits {
  std::size_t maxBytes;
  std::size_t maxValues;
  int maxNesting;
};

// Fed the document in pieces of any size; the nesting it follows is the one the parsers recurse on:
// XML elements, and for YAML and JSON the flow brackets plus YAML's block structure (indentation and
// "- " items). Over-counting is harmless for real files (three levels deep, a few million values), so
// the scan does not need to be a parser.
class DocumentBounds {
 public:
  explicit DocumentBounds(const DocumentLimits &limits) : m_limits(limits) {}

  // False from the first piece that breaks a limit on; reason() then says which.
  bool feed(const char *data, std::size_t size);
  // Call once after the last piece (a document shorter than its syntax signature is decided here).
  bool finish();
  const std::string &reason() const { return m_sReason; }
  std::size_t bytes() const { return m_uBytes; }

 private:
  enum class Syntax { Undecided, Xml, YamlOrJson };
  bool decideAndScan(const char *data, std::size_t size);
  bool scan(const char *data, std::size_t size);
  bool scanXml(char c);
  bool scanYaml(char c);
  bool enterLevel(int depth);
  bool countValue();
  bool fail(std::string reason);
  void placeBlockNode(std::size_t column);

  DocumentLimits m_limits;
  Syntax m_syntax = Syntax::Undecided;
  std::string m_sPrefix;  // the first bytes, held until the syntax signature is known
  std::size_t m_uBytes = 0;
  std::size_t m_uValues = 0;
  std::string m_sReason;

  // XML
  enum class XmlState { Text, TagOpen, StartTag, EndTag, Quoted, Instruction, Declaration, Comment };
  XmlState m_xml = XmlState::Text;
  XmlState m_xmlBeforeQuote = XmlState::StartTag;
  char m_quote = 0;
  char m_previous = 0;
  int m_iElements = 0;
  int m_iDashes = 0;  // XML: dashes in a row ("<!--" and "-->"); YAML: 1 after a leading '-', 2 after "- "

  // YAML and JSON
  enum class YamlState { LineStart, Content, SingleQuoted, SingleQuoteEnd, DoubleQuoted, DoubleEscape, Comment };
  YamlState m_yaml = YamlState::LineStart;
  bool m_bInToken = false;
  char m_lastSignificant = '\n';
  std::size_t m_uColumn = 0;
  int m_iFlow = 0;
  std::vector<std::size_t> m_vBlock;  // columns of the open block nodes
};

}  // namespace camarm::detail

#endif  // CAMARM_PARAMS_DOCUMENT_BOUNDS_HPP
