// Saving a parameter file so that a crash, a full disk or an I/O error never destroys a good one.
#ifndef CAMARM_PARAM_FILE_HPP
#define CAMARM_PARAM_FILE_HPP

#include <functional>
#include <string>

#include <opencv2/core/persistence.hpp>

namespace camarm {

// Streams the nodes of one document into a storage opened for writing (key, then value, with
// cv::operator<<). The storage is in memory; the document syntax is already chosen.
using DocumentWriter = std::function<void(cv::FileStorage &)>;

// Writes the document that `write` produces to `path` and reports whether it is complete on disk.
//
// The document syntax follows the file name as with cv::FileStorage (".xml", ".yml"/".yaml", ".json",
// each optionally followed by ".gz" for a gzip-compressed file; anything else is YAML).
//
// The whole document is serialised first. A regular file (or a new one) is then replaced atomically:
// the bytes go to a temporary file in the same directory, which is flushed to disk and renamed over the
// target, so the old file stays complete until the new one is. A symbolic link is written through to the
// file it points to; an existing file keeps its permission bits; a read-only file is refused, as opening
// it for writing would be. A target that exists and is not a regular file (a device, a FIFO) is written
// into directly. No directories are created.
//
// Returns false when the file cannot be created or opened, or when not all bytes reached it (a full disk,
// an I/O error); the old file is then untouched and no temporary file is left behind. Prints nothing: the
// caller reports the failure in its own words. Exceptions raised by `write` (cv::Exception) propagate
// before anything touches the file system.
bool saveParameterFile(const std::string &path, const DocumentWriter &write);

}  // namespace camarm

#endif  // CAMARM_PARAM_FILE_HPP
