// The list commands' file-system side on Windows: identity by volume serial number and file
// index, saves through a handle on the chosen folder that keeps it from being moved while the
// file is written, final paths (links followed) for reveal.
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "commands/list_commands.hpp"
#include "platform/win32/win32_path.hpp"

namespace tallowby {
namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void reset(HANDLE h) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }
  // Closes now, so that a failing close is seen.
  bool close() {
    const bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

std::wstring long_form(const fs::path& path) { return win32::extended_length_path(path.lexically_normal()); }

// A folder opened through any links on the way, as stat would see it. Without `share_delete`
// the folder cannot be moved or removed while the handle is open.
Handle open_folder(const fs::path& path, bool share_delete) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
  return Handle(::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool folder = false;
};

bool identity_of(HANDLE h, Identity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  out.volume = info.dwVolumeSerialNumber;
  out.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

// Where the handle's file really is, in the plain drive or UNC form.
std::optional<fs::path> final_path(HANDLE h) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      std::wstring_view view = buffer;
      if (view.starts_with(LR"(\\?\UNC\)")) return fs::path(L"\\\\" + std::wstring(view.substr(8)));
      if (view.starts_with(LR"(\\?\)")) return fs::path(std::wstring(view.substr(4)));
      return fs::path(buffer);
    }
    buffer.assign(n, L'\0');
  }
  return std::nullopt;
}

std::optional<fs::path> final_path(const fs::path& path) {
  const Handle h = open_folder(path, true);
  if (!h.valid()) return std::nullopt;
  return final_path(h.get());
}

std::string failure(const char* step, DWORD error) { return std::string(step) + ": " + win32::error_text(error); }

// Path text compares as the file system does: without regard to case.
bool same_text(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const std::wstring& p = path.native();
  const std::wstring& f = folder.native();
  if (f.empty()) return false;
  if (f.back() == L'\\') return p.size() >= f.size() && same_text(std::wstring_view(p).substr(0, f.size()), f);
  if (p.size() == f.size()) return same_text(p, f);
  return p.size() > f.size() && p[f.size()] == L'\\' && same_text(std::wstring_view(p).substr(0, f.size()), f);
}

std::wstring temporary_beside(const std::wstring& name, std::mt19937_64& random) {
  static constexpr wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  std::wstring temporary = L".";
  temporary += name;
  temporary += L'.';
  for (int i = 0; i < 8; ++i) temporary += digits[random() % 36];
  temporary += L".tmp";
  return temporary;
}

// Removes the half-made file whatever happened; keeps nothing once armed is cleared.
struct TemporaryFile {
  std::wstring path;
  bool armed = true;
  ~TemporaryFile() {
    if (armed && !path.empty()) ::DeleteFileW(path.c_str());
  }
};

bool write_all(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr)) return false;
    text.remove_prefix(written);
  }
  return true;
}

// The atomic write into `folder` (long form): a new file beside the target, flushed, then moved
// over it.
std::string save_in(const std::wstring& folder, const fs::path& name, std::string_view text) {
  const std::wstring& leaf = name.native();
  // A colon would name a stream of another file; separators another folder.
  if (leaf.empty() || leaf == L"." || leaf == L".." || leaf.find_first_of(L"\\/:") != std::wstring::npos) {
    return "not a file name";
  }
  const std::wstring base = folder.ends_with(L'\\') ? folder : folder + L'\\';
  const std::wstring target = base + leaf;
  const DWORD old = ::GetFileAttributesW(target.c_str());
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) return "not a regular file";

  std::mt19937_64 random(std::random_device{}() ^ ::GetTickCount64());
  TemporaryFile temporary;
  Handle file;
  for (int attempt = 0;; ++attempt) {
    temporary.path = base + temporary_beside(leaf, random);
    file.reset(::CreateFileW(temporary.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (file.valid()) break;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 16) {
      temporary.armed = false;  // nothing was made
      return failure("cannot create the file", error);
    }
  }
  if (!write_all(file.get(), text) || !::FlushFileBuffers(file.get())) return failure("cannot write", ::GetLastError());
  if (!file.close()) return failure("cannot write", ::GetLastError());
  if (!::MoveFileExW(temporary.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failure("cannot replace the file", ::GetLastError());
  }
  temporary.armed = false;
  return {};
}

}  // namespace

std::optional<WatchedFolder> WatchedFolder::at(const fs::path& path) {
  const Handle h = open_folder(path, true);
  Identity id;
  if (!h.valid() || !identity_of(h.get(), id) || !id.folder) return std::nullopt;
  return WatchedFolder{path, id.volume, id.index};
}

std::string save_text_file(const fs::path& path, std::string_view text) {
  if (!path.is_absolute()) return "not an absolute path";
  const fs::path normal = path.lexically_normal();
  if (!normal.has_filename()) return "not a file name";
  return save_in(long_form(normal.parent_path()), normal.filename(), text);
}

std::string save_into_folder(const WatchedFolder& chosen, const fs::path& name, std::string_view text) {
  // Held without sharing delete until the file is in place: the folder checked is the folder
  // written to, and nothing can move it away meanwhile.
  const Handle folder = open_folder(chosen.path, false);
  Identity now;
  if (!folder.valid() || !identity_of(folder.get(), now)) return failure("cannot open the folder", ::GetLastError());
  if (now.volume != chosen.device || now.index != chosen.inode) return kFolderReplaced;
  // Written where the held folder really is, not through the path text again.
  const auto real = final_path(folder.get());
  if (!real) return failure("cannot open the folder", ::GetLastError());
  return save_in(long_form(*real), name, text);
}

RevealTarget locate_reveal_path(const fs::path& path, const std::vector<WatchedFolder>& folders) {
  if (!path.is_absolute() || folders.empty()) return {};
  const fs::path normal = path.lexically_normal();
  // Resolve the folder, not the entry: the entry may be a link, or gone.
  fs::path resolved;
  const fs::path name = normal.filename();
  if (name.empty() || name == "." || name == "..") {
    if (auto real = final_path(normal)) resolved = *real;
  } else if (auto parent = final_path(normal.parent_path())) {
    resolved = *parent / name;
  }
  bool missing = resolved.empty();
  for (const auto& watched : folders) {
    const fs::path folder = watched.path.lexically_normal();
    // Judged by what the folder is now: a folder replaced under the same name is not watched.
    const Handle now = open_folder(watched.path, true);
    Identity id;
    if (!now.valid() || !identity_of(now.get(), id)) {
      // Gone: what was in it is gone too.
      if (inside(normal, folder)) return {RevealPlace::Missing, {}};
      continue;
    }
    if (id.volume != watched.device || id.index != watched.inode) continue;
    const fs::path real_folder = final_path(now.get()).value_or(folder);
    if (!resolved.empty() ? inside(resolved, real_folder) : inside(normal, folder)) {
      // The entry itself is not followed: a link inside shows as the link.
      if (!missing && ::GetFileAttributesW(long_form(resolved).c_str()) == INVALID_FILE_ATTRIBUTES) missing = true;
      if (missing) return {RevealPlace::Missing, {}};
      return {RevealPlace::Inside, resolved};
    }
  }
  return {};
}

}  // namespace tallowby
