#pragma once

// Reads values out of small XML texts (component replies, setup texts)
// through the text scanner component. It builds no tree: it tidies the text
// and lets the scanner find elements by tag name.
//
// Every operation that reads a reply creates its own parser, uses it for one
// or more reads and destroys it before returning; a parser is not shared
// between threads.

#include <string>

#include "platform/com/ComPtr.h"
#include "support/SortStringArray.h"
#include "support/TextScanner.h"

class CXMLParser {
 public:
  // Creates the text scanner ("Tarsk.Parse", any server context), puts it
  // into the running state and obtains its scanner interface. When any step
  // fails, shows "Can not create xml m_TarskParserr" in a plain message box
  // and goes on without a scanner; every read then returns false.
  CXMLParser();
  // Releases the scanner when the parser holds one; shows nothing.
  virtual ~CXMLParser();

  CXMLParser(const CXMLParser&) = delete;
  CXMLParser& operator=(const CXMLParser&) = delete;

  // Empties `value`, then looks for the first element named `tag` in the
  // tidied reply (TidyReply). True when it is found, with its content in
  // `value` (an element without content gives true and an empty value). False
  // for an empty tidied reply (the scanner is not called), for no such
  // element, without a scanner or when a scanner call fails (a negative
  // result code; S_FALSE and the other success codes are answers).
  bool GetTagValue(const std::string& reply, const std::string& tag, std::string& value);

  // Empties `items`, then collects the content of every element named
  // `itemTag` that the scanner walks from the first element named `listTag`
  // on (from the text's beginning when there is none), in the scanner's
  // order. Empty items are skipped. True when at least one item was
  // collected. A failing scanner call ends the read with false and keeps the
  // items collected before it.
  bool GetTagList(const std::string& reply, const std::string& listTag, const std::string& itemTag,
                  CStringArray& items);

  // The scanner interface, null when it could not be created. The parser
  // keeps its reference; the pointer is valid while the parser lives.
  ITextScanner* GetScanner() const;

 private:
  platform::com::ComPtr<ITextScanner> scanner_;
  // Our own scanner's entry interface, asked for once; null for a scanner
  // that has none.
  platform::com::ComPtr<ITextScannerEntries> entries_;
};
