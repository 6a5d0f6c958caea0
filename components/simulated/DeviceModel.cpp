#include "components/simulated/DeviceModel.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/text/Text.h"

namespace simulated {

bool ParseInteger(std::string_view text, std::int32_t* value) {
  text = platform::text::Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

Validator IntegerRange(std::int32_t low, std::int32_t high) {
  return [low, high](std::string_view value) -> std::string {
    std::int32_t number = 0;
    if (!ParseInteger(value, &number) || number < low || number > high) {
      return fmt::format("'{}' is not a whole number from {} to {}", value, low, high);
    }
    return {};
  };
}

Validator NumberRange(double low, double high) {
  return [low, high](std::string_view value) -> std::string {
    const std::string_view text = platform::text::Trim(value);
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(number) || number < low ||
        number > high) {
      return fmt::format("'{}' is not a number from {} to {}", value, low, high);
    }
    return {};
  };
}

Validator OneOf(std::vector<std::string> choices) {
  return [choices = std::move(choices)](std::string_view value) -> std::string {
    for (const std::string& choice : choices) {
      if (platform::text::EqualsIgnoreCase(platform::text::Trim(value), choice)) return {};
    }
    return fmt::format("'{}' is not one of {}", value, fmt::join(choices, ", "));
  };
}

Validator PlainText(std::size_t maxLength) {
  return [maxLength](std::string_view value) -> std::string {
    if (value.empty()) return "the value is empty";
    if (value.size() > maxLength) {
      return fmt::format("the value is longer than {} characters", maxLength);
    }
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return "the value holds a control character";
      }
    }
    return {};
  };
}

std::string MakeLabwareId(DeviceState& state, const std::string& prefix) {
  return fmt::format("{}{:06d}", prefix, state.nextSerial++);
}

void FillStore(DeviceState& state, const std::string& prefix, std::size_t capacity) {
  while (state.store.size() < capacity) state.store.push_back(MakeLabwareId(state, prefix));
}

Command MotionCommand(std::string name) {
  return {std::move(name),
          [](DeviceState&, const std::string&, const std::string&) { return Outcome::Success(); }};
}

Command RefillCommand(std::string name, std::string prefix, std::size_t capacity) {
  return {std::move(name), [prefix = std::move(prefix), capacity](
                               DeviceState& state, const std::string&, const std::string&) {
            FillStore(state, prefix, capacity);
            return Outcome::Success();
          }};
}

}  // namespace simulated
