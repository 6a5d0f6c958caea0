// The DOM service on the system's XML DOM ("Msxml2.DOMDocument"), created
// through COM and called through the interfaces of Msxml_windows.h. COM must
// be initialised on the calling thread (a single-threaded apartment), which
// is the host's job.
//
// The parser itself gives the node counting the header states: with
// preserveWhiteSpace off, white-space-only text forms no node; comments and
// processing instructions are nodes. Validation and external resources are
// off, so a document type declaration is read but nothing is fetched.

#include "platform/xmldom/XmlDom.h"

#include <cstring>
#include <new>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/xmldom/DomErrors.h"
#include "platform/xmldom/Msxml_windows.h"

namespace platform::xmldom {

using com::Bstr;
using com::ComPtr;
using msxml::IXMLDOMDocument;
using msxml::IXMLDOMNode;

struct Node::Impl {
  ComPtr<IXMLDOMNode> node;
};

struct Document::Impl {
  CLSID clsid{};
  // A fresh DOM object per load, so that nodes of an earlier load keep the
  // object they belong to, whatever the parser does with a reloaded one.
  ComPtr<IXMLDOMDocument> loaded;
};

namespace {

constexpr OLECHAR kProgId[] = u"Msxml2.DOMDocument";

Node::Impl* NewNode(ComPtr<IXMLDOMNode> node) { return new Node::Impl{std::move(node)}; }

std::string ToNarrow(const Bstr& text) { return text.ToUtf8(); }

HRESULT CreateDomObject(const CLSID& clsid, ComPtr<IXMLDOMDocument>* out) {
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IXMLDOMDocument::kIid,
                                document.OutVoid());
  if (FAILED(hr)) return hr;
  if (document.Get() == nullptr) return E_POINTER;
  if (FAILED(hr = document->put_async(msxml::kVariantFalse)) ||
      FAILED(hr = document->put_validateOnParse(msxml::kVariantFalse)) ||
      FAILED(hr = document->put_resolveExternals(msxml::kVariantFalse)) ||
      FAILED(hr = document->put_preserveWhiteSpace(msxml::kVariantFalse))) {
    return hr;
  }
  *out = std::move(document);
  return S_OK;
}

// A load succeeded when the parser says so and the document has its one
// element (the parser may accept a document of comments alone).
bool HasDocumentElement(IXMLDOMDocument* document) {
  ComPtr<IXMLDOMNode> element;
  return SUCCEEDED(document->get_documentElement(element.Out())) && element;
}

// Hands `bytes` to a fresh DOM object as a byte array, so that the parser
// decides the encoding from the bytes as it does for a file.
bool LoadBytes(Document::Impl* impl, std::string_view bytes) {
  impl->loaded.Reset();
  // A byte array holds at most 2^32 - 1 bytes; no document is that large.
  if (bytes.size() > 0xFFFFFFFFu) return false;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(CreateDomObject(impl->clsid, &document))) return false;
  void* array = msxml::SafeArrayCreateVector(msxml::kVtUi1, 0,
                                             static_cast<std::uint32_t>(bytes.size()));
  if (array == nullptr) return false;
  void* data = nullptr;
  if (FAILED(msxml::SafeArrayAccessData(array, &data))) {
    msxml::SafeArrayDestroy(array);
    return false;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  msxml::SafeArrayUnaccessData(array);
  msxml::Variant source;
  source.vt = msxml::kVtArray | msxml::kVtUi1;
  source.parray = array;
  msxml::VariantBool succeeded = msxml::kVariantFalse;
  const HRESULT hr = document->load(source, &succeeded);
  msxml::SafeArrayDestroy(array);
  if (hr != S_OK || succeeded == msxml::kVariantFalse || !HasDocumentElement(document.Get())) {
    return false;
  }
  impl->loaded = std::move(document);
  return true;
}

}  // namespace

Node Node::FirstChild() const {
  if (impl_ == nullptr) RaiseMissingNode();
  ComPtr<IXMLDOMNode> child;
  if (impl_->node->get_firstChild(child.Out()) != S_OK || !child) return Node();
  return Node(std::shared_ptr<const Impl>(NewNode(std::move(child))));
}

Node Node::NextSibling() const {
  if (impl_ == nullptr) RaiseMissingNode();
  ComPtr<IXMLDOMNode> sibling;
  if (impl_->node->get_nextSibling(sibling.Out()) != S_OK || !sibling) return Node();
  return Node(std::shared_ptr<const Impl>(NewNode(std::move(sibling))));
}

std::string Node::Name() const {
  if (impl_ == nullptr) RaiseMissingNode();
  Bstr name;
  const HRESULT hr = impl_->node->get_nodeName(name.out());
  if (FAILED(hr)) throw com::ComError(hr, "the node has no name");
  return ToNarrow(name);
}

std::string Node::Text() const {
  if (impl_ == nullptr) RaiseMissingNode();
  Bstr text;
  const HRESULT hr = impl_->node->get_text(text.out());
  if (FAILED(hr)) throw com::ComError(hr, "the node has no text");
  return std::string(text::Trim(ToNarrow(text)));
}

Document::Document() noexcept = default;
Document::~Document() = default;

HRESULT Document::Create() noexcept {
  if (impl_ != nullptr) return S_OK;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
  if (FAILED(hr)) return hr;
  // One object is made now, so that a DOM that cannot be had fails here.
  ComPtr<IXMLDOMDocument> probe;
  if (FAILED(hr = CreateDomObject(clsid, &probe))) return hr;
  impl_.reset(new (std::nothrow) Impl{clsid, {}});
  return impl_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool Document::Load(const std::string& path) {
  if (impl_ == nullptr) RaiseNotCreated();
  // Read through the file service (sharing, directories and unreadable files
  // fail there cleanly); the parser sees only the bytes.
  std::string bytes;
  if (!platform::file::ReadBytes(path, &bytes)) {
    impl_->loaded.Reset();
    return false;
  }
  return LoadBytes(impl_.get(), bytes);
}

bool Document::LoadXml(std::string_view text) {
  if (impl_ == nullptr) RaiseNotCreated();
  return LoadBytes(impl_.get(), text);
}

Node Document::DocumentElement() const {
  if (impl_ == nullptr) RaiseNotCreated();
  if (!impl_->loaded) return Node();
  ComPtr<IXMLDOMNode> element;
  if (impl_->loaded->get_documentElement(element.Out()) != S_OK || !element) return Node();
  return Node(std::shared_ptr<const Node::Impl>(NewNode(std::move(element))));
}

}  // namespace platform::xmldom
