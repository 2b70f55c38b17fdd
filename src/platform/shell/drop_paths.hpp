#pragma once
// Turns the URI list of a drop into absolute local paths the page can carry.

#include <string>
#include <vector>

namespace tallowby::shell {

struct DropPaths {
  std::vector<std::string> paths;     // local, absolute, valid UTF-8, in drop order
  std::vector<std::string> rejected;  // the URIs that name no such path, as received
};

// A URI is kept when it is a file: URI of this machine whose decoded name is valid UTF-8: a
// name that is not could not come back from the page as the same bytes, so it would end up
// naming some other file.
DropPaths drop_paths(const std::vector<std::string>& uris);

}  // namespace tallowby::shell
