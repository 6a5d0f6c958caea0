#pragma once

// The COM apartment of the calling thread. On Windows the system's COM
// functions work only on a thread that initialised COM, and initialising it
// is the host's job, not the library's: a host initialises every thread that
// uses the library as a single-threaded apartment (the components are
// apartment objects whose custom interfaces have no proxies, so from a
// multi-threaded apartment they cannot be created). The library's own tools
// and tests do so with this scope. Elsewhere the runtime needs no
// initialisation and the scope does nothing.

#include "platform/Export.h"

namespace platform::com {

class PLATFORM_API ApartmentScope final {
 public:
  // Enters a single-threaded apartment on the calling thread.
  ApartmentScope();
  // Leaves it, when it was entered.
  ~ApartmentScope();
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;

  // False when the thread could not enter a single-threaded apartment (on
  // Windows: it is in a multi-threaded one already).
  bool Entered() const noexcept { return entered_; }

 private:
  bool entered_ = false;
};

}  // namespace platform::com
