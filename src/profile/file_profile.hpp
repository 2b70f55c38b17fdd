#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tallowby {

// What the profile needs of a path's metadata, read with links followed.
struct FileMeta {
  bool is_directory = false;
  bool is_symlink = false;
};

// Reads the metadata of `path`, following links; nothing when it cannot be read.
using MetaReader = std::function<std::optional<FileMeta>(const std::string& path)>;

// The system's reader: links followed, the path used exactly as given.
std::optional<FileMeta> read_file_meta(const std::string& path);

// Describes what is at `path` ("Directory", "File" or "Other") as a reply envelope.
// Links are followed; the path is used exactly as given.
std::string fetch_file_profile(const std::string& path);
// The same over another metadata reader, which is asked twice.
std::string fetch_file_profile(const std::string& path, const MetaReader& read_meta);

}  // namespace tallowby
