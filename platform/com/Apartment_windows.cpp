#include <objbase.h>

#include "platform/com/Apartment.h"

namespace platform::com {

ApartmentScope::ApartmentScope() {
  // S_FALSE: the thread was in a single-threaded apartment already; the
  // scope still balances its call.
  entered_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ApartmentScope::~ApartmentScope() {
  if (entered_) ::CoUninitialize();
}

}  // namespace platform::com
