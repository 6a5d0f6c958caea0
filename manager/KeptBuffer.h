#pragma once

// A text buffer kept from one use to the next (internal to the library).
//
// A load reads a file of megabytes into one string. A fresh string of that
// size each time would make the allocator sort every small block that the
// devices destroyed before the load gave back, and then fill the room with
// zeros before the read. The room is kept instead, up to a bound, so that a
// configuration of any size never holds more than that between loads.

#include <cstddef>
#include <string>

// Lends `kept` for one use; when the lease ends, room beyond `bound` bytes
// is given back, the rest is kept for the next lease.
class KeptBufferLease final {
 public:
  KeptBufferLease(std::string& kept, std::size_t bound) : kept_(kept), bound_(bound) {}
  ~KeptBufferLease() {
    if (kept_.capacity() > bound_) std::string().swap(kept_);
  }
  KeptBufferLease(const KeptBufferLease&) = delete;
  KeptBufferLease& operator=(const KeptBufferLease&) = delete;

  std::string& Get() { return kept_; }

 private:
  std::string& kept_;
  std::size_t bound_;
};
