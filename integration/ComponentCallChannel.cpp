// The component process channel's handles: what both systems share.

#include "integration/ComponentCallChannel.h"

namespace integration::component_channel {

ChannelEnd& ChannelEnd::operator=(ChannelEnd&& other) noexcept {
  if (this != &other) {
    // Gives up what this end held first; the source is then emptied, so its destructor closes
    // nothing that now belongs here.
    Close();
    read_ = other.read_;
    write_ = other.write_;
    other.read_ = other.write_ = kNone;
  }
  return *this;
}

void ChannelEnd::Close() {
  CloseHandleOf(read_);
  // On POSIX both are one descriptor, and a second close could hit an unrelated one opened
  // meanwhile.
  if (write_ != read_) CloseHandleOf(write_);
  read_ = write_ = kNone;
}

void CloseChildSide(ChildSide* child) {
  CloseHandleOf(child->input);
  if (child->output != child->input) CloseHandleOf(child->output);
  child->input = child->output = kNone;
}

}  // namespace integration::component_channel
