/*
 * Move-only owner of a Win32 HANDLE that closes it on reset, on move-assignment and on
 * destruction; null and INVALID_HANDLE_VALUE both test false, so neither is ever passed to
 * CloseHandle.
 */
#pragma once
// Owning wrapper for a Win32 HANDLE; both "no handle" values count as empty.

#include <windows.h>

#include <utility>

namespace tallowby::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  // The source is left null, so its own destructor later closes nothing.
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    // Without this check a self-move would close the handle and then keep the closed value.
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void reset() {
    if (*this) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace tallowby::win32
