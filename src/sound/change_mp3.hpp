#pragma once
// The change chime compiled into the program (src/sound/change.mp3, made by scripts/make-sound).

#include <cstddef>
#include <span>

namespace tallowby::embedded {

std::span<const std::byte> change_mp3();

}  // namespace tallowby::embedded
