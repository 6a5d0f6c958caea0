// The reply conventions on any text: the one-pass tidying equals the
// repeated replacement it stands for, the number reply value reads like the
// C library's decimal conversion (clamped to 32 bits), and the Boolean reply
// value is true exactly for the three words after trimming.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "fuzz/LiteralTidy.h"
#include "support/ReplyValues.h"

namespace {

using fuzz_support::Check;

bool ReferenceIsTrue(std::string_view value) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!value.empty() && space(value.front())) value.remove_prefix(1);
  while (!value.empty() && space(value.back())) value.remove_suffix(1);
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "true" || lower == "yes" || lower == "1";
}

// strtoll stops at the first zero byte, which is no digit for the reader
// under test either, so the copy up to it is the same question.
bool ReferenceNumber(std::string_view value, std::int32_t* number) {
  const std::string copy(value.substr(0, value.find('\0')));
  // strtoll also accepts no digits after a sign as "no conversion".
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str()) return false;
  long long clamped = read;
  if (clamped > INT32_MAX) clamped = INT32_MAX;
  if (clamped < INT32_MIN) clamped = INT32_MIN;
  *number = static_cast<std::int32_t>(clamped);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The literal form is quadratic on long blank runs; inputs are kept short
  // enough by the run's length limit.
  Check(TidyReply(text) == fuzz_support::TidyByRepeatedReplacement(text),
        "TidyReply differs from the repeated replacement");

  std::int32_t number = 12345;
  std::int32_t expected = 12345;
  const bool read = ReadNumberReplyValue(text, &number);
  const bool referenceRead = ReferenceNumber(text, &expected);
  Check(read == referenceRead, "ReadNumberReplyValue disagrees on whether there is a number");
  Check(number == (read ? expected : 12345), "ReadNumberReplyValue read another number");
  Check(ReadNumberReplyValue(text, nullptr) == read, "the test-only read differs");

  Check(IsTrueReplyValue(text) == ReferenceIsTrue(text), "IsTrueReplyValue differs");
  return 0;
}
