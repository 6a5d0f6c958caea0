#pragma once

// Setup texts in the flat form the library's setup audit reads:
//   <SystemData><key>value</key>...</SystemData>
// one element per parameter, values XML-escaped, no attributes, no nesting.

#include <string>
#include <string_view>
#include <vector>

namespace simulated {

struct SetupEntry {
  std::string key;
  std::string value;  // unescaped
};

// Reads a flat setup text (white space between elements allowed, an optional
// "<?xml ...?>" declaration first, "<SystemData/>" for no parameters). False
// with a reason for any other form: attributes, nested elements, comments,
// mismatched tags, text after the root.
bool ParseFlatSetup(std::string_view text, std::vector<SetupEntry>* entries, std::string* reason);

// The flat setup text of `entries`, in their order, values escaped.
std::string FormatFlatSetup(const std::vector<SetupEntry>& entries);

// Splits one "KEY=VALUE" edit at its first '='; key and value are trimmed.
// False with a reason when there is no '=' or the key is not an XML element
// name (a letter or '_' first, then letters, digits, '_', '-' or '.').
bool ParseSetupEdit(std::string_view edit, SetupEntry* entry, std::string* reason);

// "&", "<", ">" and '"' as entity references.
std::string EscapeXml(std::string_view text);

}  // namespace simulated
