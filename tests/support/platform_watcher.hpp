#pragma once
// The test support of the watcher backend this platform runs: its rig, file operations and
// `make_platform_watcher`.

#ifdef _WIN32
#include "windows/windows_support.hpp"
#else
#include "watch/watch_support.hpp"
#endif
