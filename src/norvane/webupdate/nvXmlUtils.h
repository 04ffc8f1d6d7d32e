#pragma once

#include <memory>
#include <string>
#include <vector>

#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TStringList;

// A document that cannot be built, transformed or written.
class NV_EXPORT EnvXmlError : public Exception {
public:
    // With the message of the failure.
    using Exception::Exception;
};

// A node of a TnvXmlDocument, or none (an empty handle). The handle does not own the node: it
// stays valid while its document lives. Texts are UTF-8.
class NV_EXPORT TnvXmlNode {
public:
    TnvXmlNode() = default;

    // Whether the handle names a node; handles of the same node are equal.
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const TnvXmlNode& other) const { return node_ == other.node_; }

    // Whether the node is an element.
    bool IsElement() const;
    // The element's name without a namespace prefix; empty for other nodes.
    std::string LocalName() const;
    // The concatenated text of the node and its descendants, CDATA sections included.
    std::string Text() const;
    bool HasChildNodes() const;
    TnvXmlNode FirstChild() const;
    TnvXmlNode NextSibling() const;

    // Attributes of an element; on other nodes Attribute gives "" and the setters raise.
    std::string Attribute(const std::string& name) const;
    void SetAttribute(const std::string& name, const std::string& value);
    void RemoveAttribute(const std::string& name);  // no error when absent

    // Create a node in the owner document and append it as this node's last child. Raise
    // EnvXmlError for a name or text that XML cannot hold (invalid UTF-8, control characters).
    TnvXmlNode AppendElement(const std::string& name);
    TnvXmlNode AppendCData(const std::string& text);

    // The nodes matching a relative location path ("updateinfo/update"), in document order.
    std::vector<TnvXmlNode> SelectNodes(const std::string& path) const;
    TnvXmlNode SelectSingleNode(const std::string& path) const;

private:
    friend class TnvXmlDocument;
    explicit TnvXmlNode(void* node) : node_(node) {}
    void* node_ = nullptr;
};

// Frees a document of the XML library: the deleter of the document a TnvXmlDocument owns.
struct NV_EXPORT TXmlDocumentFree {
    // Frees the document.
    void operator()(void* document) const;
};
// An owned document of the XML library.
using TXmlDocumentPtr = std::unique_ptr<void, TXmlDocumentFree>;

// An XML document object model. Documents from outside are untrusted: they are parsed without
// network access, and a document with a document type declaration is refused, so that no
// external entity, DTD or entity expansion is ever processed.
class NV_EXPORT TnvXmlDocument {
public:
    TnvXmlDocument();  // empty
    ~TnvXmlDocument();
    TnvXmlDocument(const TnvXmlDocument&) = delete;
    TnvXmlDocument& operator=(const TnvXmlDocument&) = delete;

    // Replace the content; false, with the document left empty, when the input is missing, not
    // well-formed or refused.
    bool LoadFromFile(const std::string& path);
    bool LoadXml(const std::string& text);

    // The document node: the parent of the root element.
    TnvXmlNode Node() const;
    // The encoding named by the document's XML declaration; empty without one.
    std::string Encoding() const;
    // The serialised document, UTF-8.
    std::string Xml() const;
    // Writes the serialised document (indented, in its declared encoding or else UTF-8).
    // Raises EFCreateError / EWriteError; the file at path is replaced only once the new
    // content is completely on disk.
    void SaveToFile(const std::string& path) const;
    // The document transformed with an XSLT stylesheet document, serialised as the stylesheet's
    // output settings say. Raises EnvXmlError when the stylesheet or the transformation fails.
    std::string TransformToText(const TnvXmlDocument& stylesheet) const;

private:
    // Takes over a parsed document, or an empty one for null; returns whether one was given.
    bool Adopt(TXmlDocumentPtr parsed);

    TXmlDocumentPtr doc_;
};

// The value of the element's attribute; empty when absent.
NV_EXPORT std::string GetAttributeValue(const TnvXmlNode& node, const std::string& name);
// Sets the attribute, or removes it when value is empty.
NV_EXPORT void SetAttributeValue(TnvXmlNode element, const std::string& name, const std::string& value);
// The first child element whose local name is name (letter case counts); none without parent
// or match.
NV_EXPORT TnvXmlNode FindChildNode(const TnvXmlNode& parent, const std::string& name);
// The node's text without blanks and control characters at both ends.
NV_EXPORT std::string GetNodeText(const TnvXmlNode& node);
// The text, as GetNodeText gives it, of the child element FindChildNode finds; empty without one.
NV_EXPORT std::string GetChildNodeText(const TnvXmlNode& parent, const std::string& name);
// The node's text split into the list's lines. The node must exist (EnvXmlError otherwise).
NV_EXPORT void GetNodeStrings(TStringList& list, const TnvXmlNode& node);
// Appends the list's text (each line followed by CR LF) to the element as one CDATA section.
NV_EXPORT void SetElementCData(const TStringList& list, TnvXmlNode element);
// The encoding of the document's XML declaration; empty for a document built in memory.
NV_EXPORT std::string GetDocumentEncoding(const TnvXmlDocument& document);

// An identity stylesheet that indents, writes `encoding` (UTF-8 when empty) and writes the text
// of the named elements as CDATA. The names are the program's own element names: they are
// inserted as they are.
NV_EXPORT std::string BuildIndentStylesheet(const std::string& encoding, const TStringList& names);
// Writes the document indented through that stylesheet; when the transformation fails, writes
// the document as it is. Errors of writing reach the caller, and the previous file survives them.
NV_EXPORT void SaveXmlDocument(const std::string& fileName, const TnvXmlDocument& document,
                     const TStringList& names);

}  // namespace nv
