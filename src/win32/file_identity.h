#pragma once

// Which file a path stands for on Windows, whatever the name that leads to it (a hard link,
// a symbolic link, another spelling): its volume's serial number and its index there, which
// two names share only where they are one file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelin::win32 {

struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file or folder at `path` (UTF-16, links followed), asked through a
// handle that may write nothing and takes no lock that another program would meet; none
// where nothing can be opened there, or where it is a device. On ReFS the index is the low
// half of a 128-bit one: two files that share it are taken for one, which only refuses.
std::optional<FileIdentity> IdentityOf(std::u16string_view path);

}  // namespace tarvelin::win32
