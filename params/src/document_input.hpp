// SPDX-License-Identifier: Apache-2.0
// Opening a parameter file for the storage layer: only files that can be read to their end without
// waiting, checked against the document bounds before the storage layer sees a byte.
#ifndef CAMARM_PARAMS_DOCUMENT_INPUT_HPP
#define CAMARM_PARAMS_DOCUMENT_INPUT_HPP

#include <string>

#include "camarm/param_file.hpp"
#include "descriptor.hpp"
#include "document_bounds.hpp"

namespace camarm::detail {

struct OpenedDocument {
  Descriptor file;
  // The storage layer reads the opened file through this path, or, when it is empty, parses `text`
  // (an inflated ".gz" file, standard input).
  std::string storagePath;
  std::string text;
  // Whether the text starts (after a byte order mark) as the storage layer requires: "%YAML", "{" or
  // "<?xml".
  bool hasSignature = false;
};

// The bounds of any parameter file, and those of the kinds that hold a handful of numbers.
DocumentLimits anyDocumentLimits();
DocumentLimits smallDocumentLimits();

FileResult openDocument(const std::string &path, OpenedDocument &document,
                        const DocumentLimits &limits = anyDocumentLimits());

// Makes sure document.text holds the whole text (reading the opened file if the storage layer was to
// read it by path), for readers that must amend it before parsing.
FileResult loadDocumentText(OpenedDocument &document);

// Parses the opened document and hands the storage to `read`; any exception ends as CannotParse.
FileResult parseDocument(const OpenedDocument &document, const std::string &path, const DocumentReader &read);

FileResult cannotOpen(std::string reason);
FileResult cannotParse(std::string reason);

}  // namespace camarm::detail

#endif  // CAMARM_PARAMS_DOCUMENT_INPUT_HPP
