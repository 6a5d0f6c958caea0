#pragma once

// The methods of the two component interfaces by slot, for the component
// process channel, which names a method by its slot number (internal to the
// library and the surrogate program).

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "integration/ComponentCall.h"

namespace integration::component_call_detail {

template <typename Method>
struct MemberClassOf;
template <typename Class, typename... Params>
struct MemberClassOf<HRESULT (COM_CALL Class::*)(Params...)> {
  using Type = Class;
};
template <typename Method>
using MemberClass = typename MemberClassOf<Method>::Type;

// The first slot after IDispatch's seven.
inline constexpr int kFirstSlot = 7;

// Calls `visit(method, name)` for the method of `Interface` in `slot`. False
// when the interface has no method there.
template <typename Interface, typename Visit>
bool VisitSlot(int slot, Visit&& visit) {
  bool found = false;
  int next = kFirstSlot;
  std::apply(
      [&](const auto&... entry) {
        (
            [&] {
              using Method = std::decay_t<decltype(entry.first)>;
              if constexpr (std::is_same_v<Interface, MemberClass<Method>>) {
                if (!found && next++ == slot) {
                  found = true;
                  visit(entry.first, entry.second);
                }
              }
            }(),
            ...);
      },
      kMethodNames);
  return found;
}

// The slot of `method` in its interface.
template <typename Interface, typename Method>
int SlotOf(Method method) {
  int slot = 0;
  int next = kFirstSlot;
  std::apply(
      [&](const auto&... entry) {
        (
            [&] {
              using Entry = std::decay_t<decltype(entry.first)>;
              if constexpr (std::is_same_v<Interface, MemberClass<Entry>>) {
                if constexpr (std::is_same_v<Entry, Method>) {
                  if (entry.first == method) slot = next;
                }
                ++next;
              }
            }(),
            ...);
      },
      kMethodNames);
  return slot;
}

}  // namespace integration::component_call_detail
