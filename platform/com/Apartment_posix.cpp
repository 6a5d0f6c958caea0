/*
 * Reports each scope as entered, so callers need no platform check.
 */
#include "platform/com/Apartment.h"

namespace platform::com {

ApartmentScope::ApartmentScope() : entered_(true) {}

ApartmentScope::~ApartmentScope() = default;

}  // namespace platform::com
