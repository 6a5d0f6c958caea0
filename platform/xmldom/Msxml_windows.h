/*
 * Declares the binary interface through which the DOM service drives the system's XML parser: the
 * VARIANT layout, the safe array functions and two abstract classes whose virtual methods mirror
 * the parser's method tables. Nothing is implemented here; a call goes through the object's table
 * by position, so order and parameter sizes matter and method names do not. A byte array is
 * created, filled between access and unaccess, wrapped in a Variant and given to load, after which
 * the tree is walked through the node methods.
 */
#pragma once

// The part of the system's XML DOM interfaces that the DOM service calls,
// declared on the runtime's own IDispatch. Slot order is the binary contract:
// every method up to the last one called is declared, in order, so that each
// call lands in the slot the DOM object implements. Windows build only.

#include <cstddef>
#include <cstdint>

#include "platform/com/Com.h"

#ifndef COM_CALL
// With __stdcall the called method removes its arguments from the stack on 32-bit x86, so a
// differing convention would corrupt the stack there.
#define COM_CALL __stdcall
#endif

namespace platform::xmldom::msxml {

using VariantBool = std::int16_t;
// True has all bits set, so a comparison with 1 fails; compare with kVariantFalse instead.
inline constexpr VariantBool kVariantTrue = -1;
inline constexpr VariantBool kVariantFalse = 0;

// The system's VARIANT: a type tag, three reserved words and an 8-byte (two
// pointers on 64 bits) value. Only VT_BSTR is ever passed.
struct Variant {
  std::uint16_t vt = 0;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  // The receiver picks the member to read from vt, so set the tag and its matching member
  // together.
  union {
    BSTR bstrVal;
    void* parray;  // a SAFEARRAY
    std::int64_t llVal;
    void* record[2];
  };
};
// The tag and reserved words take 8 bytes; the union adds 16 with 8-byte pointers, giving 24, or 8
// with 4-byte pointers, giving 16. A Variant is passed by value, so a wrong size would break the
// call.
static_assert(sizeof(Variant) == (sizeof(void*) == 8 ? 24 : 16));
inline constexpr std::uint16_t kVtBstr = 8;
inline constexpr std::uint16_t kVtUi1 = 17;
// A flag to combine with an element type: kVtArray | kVtUi1 is 0x2011, an array of bytes.
inline constexpr std::uint16_t kVtArray = 0x2000;

// oleaut32's one-dimensional safe arrays, for handing the parser a file's
// bytes as they are (it then reads the encoding from them as from a file).
extern "C" {
// Returns null when the array cannot be created; otherwise the caller owns it and ends it with
// SafeArrayDestroy.
__declspec(dllimport) void* __stdcall SafeArrayCreateVector(std::uint16_t vt, std::int32_t lowerBound,
                                                            std::uint32_t count);
// Locks the array and hands out a pointer to its elements. Pair each success with
// SafeArrayUnaccessData, since a locked array cannot be destroyed.
__declspec(dllimport) HRESULT __stdcall SafeArrayAccessData(void* array, void** data);
__declspec(dllimport) HRESULT __stdcall SafeArrayUnaccessData(void* array);
__declspec(dllimport) HRESULT __stdcall SafeArrayDestroy(void* array);
}

// By COM's rules, an interface pointer returned through an out parameter carries a reference the
// caller must Release, and a returned BSTR is the caller's to free with SysFreeString.
class IXMLDOMNode : public IDispatch {
 public:
  static constexpr IID kIid = {0x2933BF80, 0x7B36, 0x11D2,
                               {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
  // IUnknown's three methods and IDispatch's four fill slots 0 to 6, so this one is slot 7.
  // Inserting, removing or reordering a declaration shifts every later call.
  virtual HRESULT COM_CALL get_nodeName(BSTR* name) noexcept = 0;
  virtual HRESULT COM_CALL get_nodeValue(Variant* value) noexcept = 0;
  virtual HRESULT COM_CALL put_nodeValue(Variant value) noexcept = 0;
  virtual HRESULT COM_CALL get_nodeType(std::int32_t* type) noexcept = 0;
  virtual HRESULT COM_CALL get_parentNode(IXMLDOMNode** parent) noexcept = 0;
  // Typed as plain IDispatch, which leaves the slot unchanged because pointers are of one size;
  // using the list's own methods would need its interface declared.
  virtual HRESULT COM_CALL get_childNodes(IDispatch** children) noexcept = 0;
  // Without such a node the parser answers S_FALSE and a null pointer. SUCCEEDED accepts S_FALSE,
  // so check the pointer as well.
  virtual HRESULT COM_CALL get_firstChild(IXMLDOMNode** child) noexcept = 0;
  virtual HRESULT COM_CALL get_lastChild(IXMLDOMNode** child) noexcept = 0;
  virtual HRESULT COM_CALL get_previousSibling(IXMLDOMNode** sibling) noexcept = 0;
  virtual HRESULT COM_CALL get_nextSibling(IXMLDOMNode** sibling) noexcept = 0;
  virtual HRESULT COM_CALL get_attributes(IDispatch** attributes) noexcept = 0;
  virtual HRESULT COM_CALL insertBefore(IXMLDOMNode* child, Variant before,
                                        IXMLDOMNode** inserted) noexcept = 0;
  virtual HRESULT COM_CALL replaceChild(IXMLDOMNode* child, IXMLDOMNode* old,
                                        IXMLDOMNode** replaced) noexcept = 0;
  virtual HRESULT COM_CALL removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) noexcept = 0;
  virtual HRESULT COM_CALL appendChild(IXMLDOMNode* child, IXMLDOMNode** appended) noexcept = 0;
  virtual HRESULT COM_CALL hasChildNodes(VariantBool* has) noexcept = 0;
  virtual HRESULT COM_CALL get_ownerDocument(IXMLDOMNode** document) noexcept = 0;
  virtual HRESULT COM_CALL cloneNode(VariantBool deep, IXMLDOMNode** clone) noexcept = 0;
  virtual HRESULT COM_CALL get_nodeTypeString(BSTR* type) noexcept = 0;
  virtual HRESULT COM_CALL get_text(BSTR* text) noexcept = 0;
  // A BSTR carries its length in front of the characters, so pass one from SysAllocString or a
  // sibling, not a plain wide string. The caller still owns it afterwards.
  virtual HRESULT COM_CALL put_text(BSTR text) noexcept = 0;
  virtual HRESULT COM_CALL get_specified(VariantBool* specified) noexcept = 0;
  virtual HRESULT COM_CALL get_definition(IXMLDOMNode** definition) noexcept = 0;
  virtual HRESULT COM_CALL get_nodeTypedValue(Variant* value) noexcept = 0;
  virtual HRESULT COM_CALL put_nodeTypedValue(Variant value) noexcept = 0;
  virtual HRESULT COM_CALL get_dataType(Variant* name) noexcept = 0;
  virtual HRESULT COM_CALL put_dataType(BSTR name) noexcept = 0;
  virtual HRESULT COM_CALL get_xml(BSTR* xml) noexcept = 0;
  virtual HRESULT COM_CALL transformNode(IXMLDOMNode* stylesheet, BSTR* xml) noexcept = 0;
  virtual HRESULT COM_CALL selectNodes(BSTR query, IDispatch** nodes) noexcept = 0;
  // No match is not an error: the result is S_FALSE with a null node.
  virtual HRESULT COM_CALL selectSingleNode(BSTR query, IXMLDOMNode** node) noexcept = 0;
  virtual HRESULT COM_CALL get_parsed(VariantBool* parsed) noexcept = 0;
  virtual HRESULT COM_CALL get_namespaceURI(BSTR* uri) noexcept = 0;
  virtual HRESULT COM_CALL get_prefix(BSTR* prefix) noexcept = 0;
  virtual HRESULT COM_CALL get_baseName(BSTR* name) noexcept = 0;
  virtual HRESULT COM_CALL transformNodeToObject(IXMLDOMNode* stylesheet,
                                                 Variant output) noexcept = 0;

 protected:
  // Not virtual, because a virtual destructor would add to the method table and shift the
  // document's slots. Being protected, it also stops a delete through the interface; lifetime is
  // ended by Release.
  ~IXMLDOMNode() = default;
};

// Its own methods continue the table directly after the node's last, slot 42, so get_doctype is
// slot 43. A change to the node's list therefore moves everything here too.
class IXMLDOMDocument : public IXMLDOMNode {
 public:
  // Hides the node's kIid, so a query for a document must name this class to ask for the right
  // interface.
  static constexpr IID kIid = {0x2933BF81, 0x7B36, 0x11D2,
                               {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
  virtual HRESULT COM_CALL get_doctype(IXMLDOMNode** type) noexcept = 0;
  virtual HRESULT COM_CALL get_implementation(IDispatch** implementation) noexcept = 0;
  virtual HRESULT COM_CALL get_documentElement(IXMLDOMNode** element) noexcept = 0;
  virtual HRESULT COM_CALL putref_documentElement(IXMLDOMNode* element) noexcept = 0;
  // A created node belongs to the document but is not in its tree until appendChild, insertBefore
  // or replaceChild places it.
  virtual HRESULT COM_CALL createElement(BSTR name, IXMLDOMNode** element) noexcept = 0;
  virtual HRESULT COM_CALL createDocumentFragment(IXMLDOMNode** fragment) noexcept = 0;
  virtual HRESULT COM_CALL createTextNode(BSTR data, IXMLDOMNode** text) noexcept = 0;
  virtual HRESULT COM_CALL createComment(BSTR data, IXMLDOMNode** comment) noexcept = 0;
  virtual HRESULT COM_CALL createCDATASection(BSTR data, IXMLDOMNode** cdata) noexcept = 0;
  virtual HRESULT COM_CALL createProcessingInstruction(BSTR target, BSTR data,
                                                       IXMLDOMNode** pi) noexcept = 0;
  virtual HRESULT COM_CALL createAttribute(BSTR name, IXMLDOMNode** attribute) noexcept = 0;
  virtual HRESULT COM_CALL createEntityReference(BSTR name, IXMLDOMNode** entity) noexcept = 0;
  virtual HRESULT COM_CALL getElementsByTagName(BSTR name, IDispatch** nodes) noexcept = 0;
  virtual HRESULT COM_CALL createNode(Variant type, BSTR name, BSTR uri,
                                      IXMLDOMNode** node) noexcept = 0;
  virtual HRESULT COM_CALL nodeFromID(BSTR id, IXMLDOMNode** node) noexcept = 0;
  // Malformed input comes back as a false `succeeded` with S_FALSE, which SUCCEEDED accepts, so
  // test the flag too.
  virtual HRESULT COM_CALL load(Variant source, VariantBool* succeeded) noexcept = 0;
  virtual HRESULT COM_CALL get_readyState(std::int32_t* state) noexcept = 0;
  virtual HRESULT COM_CALL get_parseError(IDispatch** error) noexcept = 0;
  virtual HRESULT COM_CALL get_url(BSTR* url) noexcept = 0;
  virtual HRESULT COM_CALL get_async(VariantBool* async) noexcept = 0;
  // Loading is asynchronous by default; pass kVariantFalse before load so that the tree is
  // complete when load returns.
  virtual HRESULT COM_CALL put_async(VariantBool async) noexcept = 0;
  virtual HRESULT COM_CALL abort() noexcept = 0;
  virtual HRESULT COM_CALL loadXML(BSTR xml, VariantBool* succeeded) noexcept = 0;
  virtual HRESULT COM_CALL save(Variant destination) noexcept = 0;
  virtual HRESULT COM_CALL get_validateOnParse(VariantBool* validating) noexcept = 0;
  virtual HRESULT COM_CALL put_validateOnParse(VariantBool validating) noexcept = 0;
  virtual HRESULT COM_CALL get_resolveExternals(VariantBool* resolving) noexcept = 0;
  virtual HRESULT COM_CALL put_resolveExternals(VariantBool resolving) noexcept = 0;
  virtual HRESULT COM_CALL get_preserveWhiteSpace(VariantBool* preserving) noexcept = 0;
  // White space is dropped or kept during parsing, so set this before loading. Any method declared
  // after this one must follow the system's order without gaps.
  virtual HRESULT COM_CALL put_preserveWhiteSpace(VariantBool preserving) noexcept = 0;

 protected:
  ~IXMLDOMDocument() = default;
};

}  // namespace platform::xmldom::msxml
