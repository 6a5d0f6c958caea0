#pragma once

// The description file beside a component module: what a vendor ships, or
// an integrator writes, for a module that does not describe itself. The
// catalogue updater turns it into catalogue entries; the registration and
// install tools write it; the checker and the host's doctor read it.
//
// It sits beside the module, named after it with the module suffix replaced
// by ".integration.xml" (ForeignStacker.dll -> ForeignStacker.integration.xml).
// It is UTF-8 XML of this form (the element names are the catalogue's):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <IntegrationDescription>
//     <Integration>
//       <ProgId>Vendor.Stacker</ProgId>
//       <IID>{8-4-4-4-12}</IID>
//       <AssemblyChangeProgId>none</AssemblyChangeProgId>          optional
//       <AssemblyChangeIID>none</AssemblyChangeIID>                optional
//       <PreErrorActionSupported>false</PreErrorActionSupported>   optional
//       <PostErrorActionSupported>false</PostErrorActionSupported> optional
//       <GetErrorResponseOptionsSupported>false</GetErrorResponseOptionsSupported> optional
//     </Integration>
//     ... one Integration element per class the module serves ...
//     <Isolated>true</Isolated>                                   optional
//   </IntegrationDescription>
//
// Rules: at least one Integration; ProgId and IID present and not empty; an
// IID (and an AssemblyChangeIID other than "none") is a GUID in braces; an
// AssemblyChangeProgId other than "none" needs an AssemblyChangeIID; the
// flags are "true" or "false" (any case) and default to false; each field at
// most once per entry; no program identifier twice; values hold no control
// characters and at most 255 bytes. Isolated (default false) asks for the
// module to be run in a process of its own. Comments and white space may
// stand anywhere; an element, attribute or text the format does not name is
// an error, so a misspelt field is never silently dropped. The usual five
// entities and character references are read; no DTD.

#include <string>
#include <string_view>
#include <vector>

namespace component_description {

// One catalogue entry as the description file gives it; the catalogue's
// DllPath is the module the file sits beside.
struct Entry {
  std::string progId;
  std::string iid;
  std::string assemblyChangeProgId = "none";
  std::string assemblyChangeIid = "none";
  bool preErrorActionSupported = false;
  bool postErrorActionSupported = false;
  bool getErrorResponseOptionsSupported = false;

  bool operator==(const Entry&) const = default;
};

struct Description {
  std::vector<Entry> entries;
  // The module is to run in a process of its own.
  bool isolated = false;

  bool operator==(const Description&) const = default;
};

// The file name ending that replaces the module suffix.
inline constexpr std::string_view kSuffix = ".integration.xml";

// The description file's path for the module at `modulePath`: the module's
// suffix (".so", ".dll"; any case) replaced by kSuffix, or kSuffix appended
// when the path has no such suffix.
std::string PathBeside(const std::string& modulePath);

enum class ReadStatus { kRead, kMissing, kInvalid };

// Reads and validates the description file at `path`. kMissing when nothing
// is there; kInvalid when it cannot be read (not a regular file, larger than
// 1 MiB, unreadable) or breaks a rule: `*error` then names the first fault
// and, for faults in the text, its line ("line 4: IID \"{x}\" is not a GUID
// in braces"). `*out` is filled only for kRead. Never blocks on a FIFO.
ReadStatus Read(const std::string& path, Description* out, std::string* error);

// Parses and validates description text, as Read does for a file's bytes.
bool Parse(std::string_view text, Description* out, std::string* error);

// Empty when `entry` keeps the rules above, otherwise the first fault.
std::string Validate(const Entry& entry);

// The file's text for `description` (which must keep the rules), every
// optional element written out, values escaped so that Parse reads back
// exactly `description`.
std::string Text(const Description& description);

// Validates `description` and replaces the file at `path` atomically with
// its text. False with `*error` naming the fault or the write's failure;
// the old file is then untouched.
bool Write(const std::string& path, const Description& description, std::string* error);

// An entry of the component catalogue (IntegrationGUIDS.xml) as the library
// reads it: positionally, every child element of the document element one
// entry, its child elements in order ProgId, IID, DllPath, then the optional
// AssemblyChangeProgId, AssemblyChangeIID and the three flags, whatever their
// names. The catalogue updater reads the previous catalogue with it to keep
// entries it cannot derive again.
struct CatalogueEntry {
  Entry entry;
  std::string dllPath;
};

// Reads the catalogue's text. False with `*error` when the text is not a
// document this reader takes (the subset of XML described above); an entry
// with fewer than the three required fields, or whose fields break the
// rules of Validate, is left out and named in `*skipped` (when given).
bool ParseCatalogue(std::string_view text, std::vector<CatalogueEntry>* out, std::string* error,
                    std::vector<std::string>* skipped = nullptr);

// The catalogue's text for `entries` (LF line ends; the caller writes it in
// text mode), every field of every entry written, values escaped.
std::string CatalogueText(const std::vector<CatalogueEntry>& entries);

}  // namespace component_description
