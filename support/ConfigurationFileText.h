#pragma once

// The text forms of the device configuration file that the writer, the
// reader and the device's setup check share.
//
// Single-line fields (Type, InstanceName, DllName, Connection, DeckPosition)
// are written as they are, unless a value written as it is would not read
// back as itself: when it holds a line break (CR or LF), a start or close
// tag (as the text scanner reads tags) of one of the layout's elements
// (Devices, Device and the entry's six fields), or one of the escapes
// below. Only such a value is written escaped, all of it:
//
//   &  -> &amp;    <  -> &lt;    >  -> &gt;    CR -> &#13;    LF -> &#10;
//
// Reading decodes exactly these five forms; any other "&" stays as it is. A
// value written as it is holds none of them, so a file whose values carry
// no such markup is the layout's bytes exactly, and a value with "<", ">"
// or "&" in any other place ("a<b>&c") is written and read as it stands.
//
// A setup text is written as it stands (its markup is the setup); it keeps
// the file's structure when, read as the loader reads it (line breaks
// dropped), it closes no Devices, Device or SetupInfoRoot element that it did
// not open and leaves none of them open. Other elements may stand as they
// like: the loader never searches for their ends.

#include <string>
#include <string_view>

namespace configuration_text {

// `value` with the five characters above escaped.
std::string EscapeField(std::string_view value);

// True when `value` must be written escaped (see above).
bool FieldNeedsEscaping(std::string_view value);

// Appends `value` to `out` as the file holds it: as it is, or escaped when
// FieldNeedsEscaping.
void AppendField(std::string& out, std::string_view value);

// The escapes of EscapeField decoded; UnescapeField(EscapeField(v)) == v.
std::string UnescapeField(std::string_view text);
// The same, stored in `*out` (which must not hold `text`); a text without
// escapes is copied once.
void UnescapeField(std::string_view text, std::string* out);

// The text that a value written in text mode reads back as, once the
// loader has joined the file's lines: every line feed is dropped together
// with the carriage returns right before it.
std::string WithoutLineBreaks(std::string_view value);

// Joins a file's lines in place, as the loader reads them (the text that
// WithoutLineBreaks describes): every line feed is dropped together with the
// carriage returns that end its line, and so are those that end the last
// line. Returns whether the text is plain ASCII.
bool JoinLinesInPlace(std::string* bytes);

// True when `setup`, as the loader reads it back, neither closes a
// structural element it did not open nor leaves one open. Start and close
// tags are recognised as the text scanner recognises them; other text, "<"
// included, is data.
bool SetupKeepsStructure(std::string_view setup);

}  // namespace configuration_text
