#pragma once

#include <string_view>

#include "watch/change_event.hpp"

namespace tallowby {

struct Classification {
  std::string_view label;  // "" when the kind has none
  bool sounds = false;
  bool operator==(const Classification&) const = default;
};

// The label shown for a change and whether it plays the sound. A plain modification looks at
// the file system now: a folder whose content changed gets no label.
Classification classify_change(const ChangeEvent& event);

}  // namespace tallowby
