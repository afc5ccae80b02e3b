#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "file_system.h"

namespace posix_registry {

// A 64-bit digest of a stream of bytes, the same however the stream is cut
// into pieces: tells whether a file still holds the bytes this process wrote
// to it, at the cost of reading it, where its times cannot tell. It guards
// against accidents (an edit by hand), not against someone forging a file.
class ContentDigest {
 public:
  void Add(std::string_view bytes) {
    size_ += bytes.size();
    while (!bytes.empty()) {
      const std::size_t taken = std::min(bytes.size(), sizeof block_ - used_);
      std::memcpy(block_ + used_, bytes.data(), taken);
      used_ += taken;
      bytes.remove_prefix(taken);
      if (used_ == sizeof block_) MixBlock();
    }
  }

  std::uint64_t size() const { return size_; }
  std::uint64_t value() const {
    std::uint64_t result = Finish(size_);
    for (std::size_t lane = 0; lane < kLanes; ++lane) result = Finish(result ^ lanes_[lane]);
    for (std::size_t i = 0; i < used_; ++i) result = Finish(result ^ block_[i]);
    return result;
  }

 private:
  static constexpr std::size_t kLanes = 4;
  static constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;

  static std::uint64_t Finish(std::uint64_t x) {  // splitmix64's finaliser
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  void MixBlock() {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, block_ + lane * sizeof word, sizeof word);
      const std::uint64_t mixed = (lanes_[lane] ^ word) * kMultiplier;
      lanes_[lane] = (mixed << 31) | (mixed >> 33);
    }
    used_ = 0;
  }

  std::uint64_t lanes_[kLanes] = {1, 2, 3, 4};
  unsigned char block_[kLanes * sizeof(std::uint64_t)] = {};
  std::size_t used_ = 0;
  std::uint64_t size_ = 0;
};

// Adds the whole of the file open at fd, from its start: 0 or an errno value.
inline int AddFileTo(FileSystem& files, int fd, ContentDigest* digest) {
  std::string chunk(std::size_t{1} << 20, '\0');
  std::uint64_t offset = 0;
  for (long count; (count = files.ReadAt(fd, offset, chunk.data(), chunk.size())) != 0;) {
    if (count < 0) return static_cast<int>(-count);
    digest->Add(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    offset += static_cast<std::uint64_t>(count);
  }
  return 0;
}

}  // namespace posix_registry
