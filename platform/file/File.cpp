#include "platform/file/File.h"

#include <mutex>

#include "platform/file/ReplaceFault.h"

namespace platform::file {
namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
ReplaceFaultHook& Hook() {
  static ReplaceFaultHook hook;
  return hook;
}

}  // namespace

bool ReplaceStepAllowed(ReplaceStep step) {
  ReplaceFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  return !hook || hook(step);
}

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  std::string bytes;
  if (!ReadBytes(path, &bytes)) return false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::size_t lineEnd = end;
    if (!last && lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
    lines->emplace_back(bytes, start, lineEnd - start);
    start = last ? bytes.size() : end + 1;
  }
  return true;
}

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool ReplaceTextAtomically(const std::string& path, std::string_view text) {
  return ReplaceAtomically(path, ToTextMode(text));
}

void SetReplaceFaultHookForTesting(ReplaceFaultHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

}  // namespace platform::file
