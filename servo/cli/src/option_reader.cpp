// SPDX-License-Identifier: Apache-2.0
#include "camarm/servo_cli/option_reader.hpp"

#include <cstring>

namespace camarm::servo_cli {

// '-': words are handed back in place (as option 1) instead of being moved to the end, whatever
// POSIXLY_CORRECT says; ':': a missing value is told apart from an unknown option.
OptionReader::OptionReader(int argc, char **argv, const std::vector<KnownOption> &known, Shortcuts shortcuts)
    : m_iArgc(argc),
      m_pArgv(argv),
      m_vKnown(known),
      m_bShortcuts(shortcuts == Shortcuts::Allowed),
      m_sShortOptions("-:") {
  for (const KnownOption &entry : m_vKnown) {
    if (entry.id < 256) {
      m_sShortOptions += static_cast<char>(entry.id);
      if (entry.takesValue) m_sShortOptions += ':';
    }
    if (entry.longName != nullptr) {
      m_vLongOptions.push_back({entry.longName, entry.takesValue ? required_argument : no_argument, nullptr, entry.id});
    }
  }
  m_vLongOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 0;  // glibc starts afresh
}

const KnownOption *OptionReader::findKnown(int id) const {
  for (const KnownOption &entry : m_vKnown) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// A long option by its whole text ("--foo=bar"); a short one from its letter on ("-xyz", or "-x" of "-ex").
OptionItem OptionReader::unknown(const std::string &element, int optionChar) const {
  OptionItem item;
  item.kind = OptionItem::Kind::Error;
  std::string spelled = element;
  if (element.compare(0, 2, "--") != 0 && optionChar > 0) {
    const size_t at = element.find(static_cast<char>(optionChar), 1);
    if (at != std::string::npos) spelled = "-" + element.substr(at);
  }
  item.text = "unknown option '" + spelled + "'";
  return item;
}

bool OptionReader::next(OptionItem &item) {
  item = OptionItem();
  if (m_iWordsFrom >= 0) {
    if (m_iWordsFrom >= m_iArgc) return false;
    item.text = m_pArgv[m_iWordsFrom++];
    return true;
  }
  // In this ordering getopt_long never moves an element: the item comes from the element at optind
  // (a cluster stays there until its last letter).
  const int at = optind == 0 ? 1 : optind;
  const int found = getopt_long(m_iArgc, m_pArgv, m_sShortOptions.c_str(), m_vLongOptions.data(), nullptr);
  if (found == -1) {
    m_iWordsFrom = optind;
    return next(item);
  }
  if (found == 1) {
    item.text = optarg;
    return true;
  }
  const std::string element = m_pArgv[at];
  const bool isLong = element.compare(0, 2, "--") == 0;
  const std::string written = isLong ? element.substr(0, element.find('=')) : element;
  const KnownOption *entry = found == '?' ? nullptr : findKnown(found == ':' ? optopt : found);
  if (entry == nullptr) {
    item = unknown(element, optopt);
    return true;
  }
  const bool abbreviated = isLong && written != std::string("--") + entry->longName;
  const bool clustered = !isLong && !entry->takesValue && element.size() != 2;
  if (!m_bShortcuts && (abbreviated || clustered)) {
    item = unknown(element, 0);
    return true;
  }
  item.spelled = isLong ? std::string("--") + entry->longName : std::string("-") + static_cast<char>(entry->id);
  if (found == ':') {
    item.kind = OptionItem::Kind::Error;
    item.text = "option '" + item.spelled + "' needs a value";
    return true;
  }
  item.kind = OptionItem::Kind::Option;
  item.id = entry->id;
  if (entry->takesValue) item.text = optarg;
  return true;
}

}  // namespace camarm::servo_cli
