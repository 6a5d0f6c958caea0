#include "platform/xmldom/XmlDom.h"

#include <new>

#include <pugixml.hpp>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/xmldom/DomErrors.h"

namespace platform::xmldom {

// Comments and processing instructions are nodes; white-space-only text is
// not (pugixml drops it unless parse_ws_pcdata is given). The declaration
// and the document type are parsed but kept out of the tree. Fragment mode
// keeps text at the top level, so that HasOneDocumentElement can refuse it.
constexpr unsigned int kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

struct Node::Impl {
  std::shared_ptr<const pugi::xml_document> tree;
  pugi::xml_node node;
};

struct Document::Impl {
  std::shared_ptr<const pugi::xml_document> tree;
};

namespace {

// A well-formed document has exactly one element at the top level and no
// text there; pugixml accepts more, the DOM does not.
bool HasOneDocumentElement(const pugi::xml_document& tree) {
  int elements = 0;
  for (pugi::xml_node child = tree.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        return false;
      default:
        break;
    }
  }
  return elements == 1;
}

// Appends the text and CDATA of every descendant of `root` in document
// order. Iterative, so that deep nesting cannot exhaust the stack.
void AppendDescendantText(pugi::xml_node root, std::string* out) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      out->append(node.value());
    }
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    if (!node || node == root) break;
    node = node.next_sibling();
  }
}

}  // namespace

Node Node::FirstChild() const {
  if (impl_ == nullptr) RaiseMissingNode();
  pugi::xml_node child = impl_->node.first_child();
  if (!child) return Node();
  return Node(std::make_shared<const Impl>(Impl{impl_->tree, child}));
}

Node Node::NextSibling() const {
  if (impl_ == nullptr) RaiseMissingNode();
  pugi::xml_node sibling = impl_->node.next_sibling();
  if (!sibling) return Node();
  return Node(std::make_shared<const Impl>(Impl{impl_->tree, sibling}));
}

std::string Node::Name() const {
  if (impl_ == nullptr) RaiseMissingNode();
  switch (impl_->node.type()) {
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_document:
      return "#document";
    default:
      return impl_->node.name();
  }
}

std::string Node::Text() const {
  if (impl_ == nullptr) RaiseMissingNode();
  const pugi::xml_node node = impl_->node;
  std::string text;
  switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      text = node.value();
      break;
    default:
      AppendDescendantText(node, &text);
      break;
  }
  return std::string(text::Trim(text));
}

Document::Document() noexcept = default;
Document::~Document() = default;

HRESULT Document::Create() noexcept {
  if (impl_ != nullptr) return S_OK;
  impl_.reset(new (std::nothrow) Impl());
  return impl_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

namespace {

template <typename LoadFunction>
bool LoadTree(std::shared_ptr<const pugi::xml_document>* place, LoadFunction load) {
  place->reset();
  auto tree = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result result = load(*tree);
  if (!result || !HasOneDocumentElement(*tree)) return false;
  *place = std::move(tree);
  return true;
}

}  // namespace

bool Document::Load(const std::string& path) {
  if (impl_ == nullptr) RaiseNotCreated();
  // The file is read through the file service, which fails cleanly for a
  // directory or an unreadable file; the parser then sees only bytes.
  std::string bytes;
  if (!platform::file::ReadBytes(path, &bytes)) {
    impl_->tree.reset();
    return false;
  }
  return LoadXml(bytes);
}

bool Document::LoadXml(std::string_view text) {
  if (impl_ == nullptr) RaiseNotCreated();
  return LoadTree(&impl_->tree, [text](pugi::xml_document& tree) {
    return tree.load_buffer(text.data(), text.size(), kParseOptions);
  });
}

Node Document::DocumentElement() const {
  if (impl_ == nullptr) RaiseNotCreated();
  if (impl_->tree == nullptr) return Node();
  pugi::xml_node element = impl_->tree->document_element();
  if (!element) return Node();
  return Node(std::make_shared<const Node::Impl>(Node::Impl{impl_->tree, element}));
}

}  // namespace platform::xmldom
