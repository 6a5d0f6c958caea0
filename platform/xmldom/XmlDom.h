#pragma once

// An XML DOM document: synchronous loading, the document element, first
// child, next sibling, node name and node text. Shaped after the DOM document
// class of the host machine, so each call maps onto one DOM call.
//
// Node counting: white-space-only text between markup forms no node;
// elements, comments, processing instructions, CDATA sections and other text
// each form one node. The XML declaration and a document type declaration are
// not nodes of the tree, and the document element is the one element at the
// top level.
//
// Nodes keep their document alive: a Node stays valid after the Document
// that loaded it is destroyed or loads another file.
//
// Following a node that does not exist (asking the null node for its child,
// sibling, name or text, or using a document that was not created) raises
// platform::com::ComError with E_POINTER, as a DOM call through a null
// interface pointer does. Nothing else raises.

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Com.h"

namespace platform::xmldom {

class Node final {
 public:
  // The null node.
  Node() noexcept = default;

  bool IsNull() const noexcept { return impl_ == nullptr; }

  // The first child node, or the null node when there is none.
  Node FirstChild() const;
  // The next sibling node, or the null node when there is none.
  Node NextSibling() const;

  // The node's name as the DOM gives it: an element's tag name, a processing
  // instruction's target, "#text", "#cdata-section" or "#comment".
  std::string Name() const;

  // The text content, with white space at both ends removed. For an element:
  // the text and CDATA sections of all its descendants, concatenated in
  // document order (comments and processing instructions do not count). For a
  // text, CDATA or comment node: its own text; for a processing instruction:
  // the text after its target. UTF-8, entities and character references
  // resolved.
  std::string Text() const;

  struct Impl;

 private:
  friend class Document;
  explicit Node(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class Document final {
 public:
  // A document that is not created yet.
  Document() noexcept;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Creates the document object. S_OK, or the failure code when the DOM
  // service cannot be had (the document then stays not created).
  HRESULT Create() noexcept;

  // Loads the file at `path` synchronously, replacing what was loaded. False
  // when the file cannot be read or is not a well-formed document; the
  // document is then empty.
  bool Load(const std::string& path);
  // Loads XML text in the same way.
  bool LoadXml(std::string_view text);

  // The document element, or the null node when nothing is loaded.
  Node DocumentElement() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;  // null until Create succeeds
};

}  // namespace platform::xmldom
