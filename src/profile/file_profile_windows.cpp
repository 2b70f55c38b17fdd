// The metadata reader of fetch_file_profile on Windows: the metadata of the entry a path leads to, through links and
// junctions, read from a handle opened without FILE_FLAG_OPEN_REPARSE_POINT.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/win32/win32_handle.hpp"
#include "platform/win32/win32_path.hpp"
#include "profile/file_profile.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace {

struct Meta {
  bool directory = false;
  bool link = false;
};

// The path as given, except that one too long for the plain form is made absolute and
// extended-length, the only way the system opens it.
std::wstring openable(const std::filesystem::path& path) {
  if (path.native().size() < MAX_PATH) return path.native();
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path.native() : win32::extended_length_path(absolute);
}

std::optional<Meta> read_meta(const std::filesystem::path& path) {
  // A NUL would cut the path short at the system call and describe some other entry.
  if (path.empty() || path.native().find(L'\0') != std::wstring::npos) return std::nullopt;
  const win32::Handle handle(::CreateFileW(openable(path).c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  Meta meta;
  meta.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      meta.link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    }
  }
  return meta;
}

}  // namespace

std::optional<FileMeta> read_file_meta(const std::string& path_text) {
  const auto meta = read_meta(path_from_text(path_text));
  if (!meta) return std::nullopt;
  return FileMeta{meta->directory, meta->link};
}

}  // namespace tallowby
