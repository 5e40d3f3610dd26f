// SPDX-License-Identifier: Apache-2.0
// A program's command line read with getopt_long, one item at a time in the order written: each option
// with its value, and the words between them (options may stand before, between and after the words;
// everything after "--" is a word). getopt_long's own messages are off: a mistake comes back as an item
// that says in words what is wrong, naming the option as it was written.
#ifndef CAMARM_SERVO_CLI_OPTION_READER_HPP
#define CAMARM_SERVO_CLI_OPTION_READER_HPP

#include <getopt.h>

#include <string>
#include <vector>

namespace camarm::servo_cli {

struct KnownOption {
  int id;                // the short name's character, or a number of 256 and above for a long-only option
  const char *longName;  // without the dashes; nullptr when the option has no long name
  bool takesValue;
};

struct OptionItem {
  enum class Kind { Option, Word, Error };
  Kind kind = Kind::Word;
  int id = 0;           // Option: the known option's id
  std::string spelled;  // Option: the option as written, without its value ("-b", "--baud")
  std::string text;     // Option: its value; Word: the word; Error: what is wrong
};

class OptionReader {
 public:
  // getopt_long's shortcuts: flags written together ("-ev") and long names abbreviated ("--verb").
  // Refused, each option is written whole and alone: "-hx" and "--verb" are unknown options.
  enum class Shortcuts { Allowed, Refused };

  // argv must outlive the reader.
  OptionReader(int argc, char **argv, const std::vector<KnownOption> &known, Shortcuts shortcuts);

  // The next item; false when the command line is used up. Stop at the first error: what follows it
  // is not read.
  bool next(OptionItem &item);

 private:
  const KnownOption *findKnown(int id) const;
  OptionItem unknown(const std::string &element, int optionChar) const;

  int m_iArgc;
  char **m_pArgv;
  std::vector<KnownOption> m_vKnown;
  bool m_bShortcuts;
  std::string m_sShortOptions;
  std::vector<option> m_vLongOptions;
  int m_iWordsFrom = -1;  // after "--" (or the end): the index of the next word
};

}  // namespace camarm::servo_cli

#endif  // CAMARM_SERVO_CLI_OPTION_READER_HPP
