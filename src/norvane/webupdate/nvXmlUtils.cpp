#include "norvane/webupdate/nvXmlUtils.h"

#include <fcntl.h>
#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/StringList.h"

namespace nv {

namespace {

xmlNodePtr AsNode(void* node) { return static_cast<xmlNodePtr>(node); }
xmlDocPtr AsDoc(void* doc) { return static_cast<xmlDocPtr>(doc); }
const xmlChar* XmlText(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

void InitLibrary() {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
    void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
    void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
template <class T>
using XmlPtr = std::unique_ptr<T, XmlFree>;

// Takes over a string that the library allocated.
std::string TakeText(xmlChar* text, int length = -1) {
    XmlPtr<xmlChar> owner(text);
    if (!text) return {};
    const char* chars = reinterpret_cast<const char*>(text);
    return length < 0 ? std::string(chars) : std::string(chars, static_cast<std::size_t>(length));
}

// XML 1.0 can hold neither invalid UTF-8 nor most control characters, and the library's C
// strings end at a NUL byte: such text would be written damaged and the file would not read back.
void CheckText(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        int length = static_cast<int>(std::min<std::size_t>(text.size() - offset, 4));
        const int c = xmlGetUTF8Char(bytes + offset, &length);
        if (c < 0 || !xmlIsCharQ(c))
            throw EnvXmlError(
                Format("Invalid character in XML text at offset %d", static_cast<int>(offset)));
        offset += static_cast<std::size_t>(length);
    }
}

void CheckName(const std::string& name) {
    if (name.empty() || xmlValidateName(XmlText(name), 0) != 0 ||
        name.size() != std::strlen(name.c_str()))
        throw EnvXmlError(Format("Invalid XML name \"%s\"", name.c_str()));
}

// The document type declaration is where external entities, external DTDs and entity expansion
// come from; the documents of this system have none, so its mere presence stops the parser.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// No network, no entity substitution, no DTD loading, no messages on the standard error.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

template <class Read>
TXmlDocumentPtr ParseUntrusted(Read read) {
    InitLibrary();
    XmlPtr<xmlParserCtxt> context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    context->sax->internalSubset = RefuseDocumentType;
    TXmlDocumentPtr doc(read(context.get()));
    if (!context->wellFormed || context->errNo == XML_ERR_USER_STOP) return nullptr;
    return doc;
}

// Writes bytes to the open file and closes it; returns 0 or the errno of the first failure.
int WriteAndClose(int fd, const std::string& bytes) {
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (std::size_t written = 0; error == 0 && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n >= 0)
            written += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Replaces the file at path by bytes so that a failure or a crash at any moment leaves either
// the old or the new content: the bytes go to a new file in the same folder, are forced to the
// disk, and only then is that file renamed over the old one.
void WriteFileReplacing(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(errno).c_str()));
    int error = WriteAndClose(fd, bytes);
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw EWriteError(
            Format("Cannot write file \"%s\". %s", path.c_str(), SysErrorMessage(error).c_str()));
    }
    // Makes the rename itself durable; the new content is in place whatever this says.
    const std::string folder = ExtractFilePath(path);
    const int folderFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

// Closes a file descriptor with its scope.
struct FileDescriptor {
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

}  // namespace

// --- TnvXmlNode

bool TnvXmlNode::IsElement() const { return node_ && AsNode(node_)->type == XML_ELEMENT_NODE; }

std::string TnvXmlNode::LocalName() const {
    if (!IsElement()) return {};
    // A prefix without a namespace declaration stays part of the parsed name.
    const std::string name = reinterpret_cast<const char*>(AsNode(node_)->name);
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string TnvXmlNode::Text() const {
    return node_ ? TakeText(xmlNodeGetContent(AsNode(node_))) : std::string();
}

bool TnvXmlNode::HasChildNodes() const { return node_ && AsNode(node_)->children; }

TnvXmlNode TnvXmlNode::FirstChild() const {
    return TnvXmlNode(node_ ? AsNode(node_)->children : nullptr);
}

TnvXmlNode TnvXmlNode::NextSibling() const {
    return TnvXmlNode(node_ ? AsNode(node_)->next : nullptr);
}

std::string TnvXmlNode::Attribute(const std::string& name) const {
    if (!IsElement()) return {};
    return TakeText(xmlGetProp(AsNode(node_), XmlText(name)));
}

void TnvXmlNode::SetAttribute(const std::string& name, const std::string& value) {
    if (!IsElement())
        throw EnvXmlError(Format("Cannot set the attribute \"%s\" of a node that is not an element",
                                 name.c_str()));
    CheckName(name);
    CheckText(value);
    // The value is stored as plain text: the library escapes it on output.
    if (!xmlSetProp(AsNode(node_), XmlText(name), XmlText(value)))
        throw EnvXmlError(Format("Cannot set the attribute \"%s\"", name.c_str()));
}

void TnvXmlNode::RemoveAttribute(const std::string& name) {
    if (IsElement()) xmlUnsetProp(AsNode(node_), XmlText(name));
}

TnvXmlNode TnvXmlNode::AppendElement(const std::string& name) {
    xmlNodePtr parent = AsNode(node_);
    if (!parent || (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE))
        throw EnvXmlError(Format("Cannot append the element \"%s\" here", name.c_str()));
    if (parent->type == XML_DOCUMENT_NODE && xmlDocGetRootElement(AsDoc(parent)))
        throw EnvXmlError("Only one top level element is allowed in an XML document");
    CheckName(name);
    xmlNodePtr element = xmlNewDocNode(parent->doc, nullptr, XmlText(name), nullptr);
    if (!element) throw std::bad_alloc();
    xmlAddChild(parent, element);
    return TnvXmlNode(element);
}

TnvXmlNode TnvXmlNode::AppendCData(const std::string& text) {
    if (!IsElement())
        throw EnvXmlError("Cannot append a CDATA section to a node that is not an element");
    CheckText(text);
    xmlNodePtr section =
        xmlNewCDataBlock(AsNode(node_)->doc, XmlText(text), static_cast<int>(text.size()));
    if (!section) throw std::bad_alloc();
    xmlAddChild(AsNode(node_), section);
    return TnvXmlNode(section);
}

std::vector<TnvXmlNode> TnvXmlNode::SelectNodes(const std::string& path) const {
    std::vector<TnvXmlNode> nodes;
    if (!node_) return nodes;
    XmlPtr<xmlXPathContext> context(xmlXPathNewContext(AsNode(node_)->doc));
    if (!context) throw std::bad_alloc();
    context->node = AsNode(node_);
    XmlPtr<xmlXPathObject> result(xmlXPathEvalExpression(XmlText(path), context.get()));
    if (!result) throw EnvXmlError(Format("Invalid XML path \"%s\"", path.c_str()));
    if (result->type == XPATH_NODESET && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(TnvXmlNode(result->nodesetval->nodeTab[i]));
    return nodes;
}

TnvXmlNode TnvXmlNode::SelectSingleNode(const std::string& path) const {
    const std::vector<TnvXmlNode> nodes = SelectNodes(path);
    return nodes.empty() ? TnvXmlNode() : nodes.front();
}

// --- TnvXmlDocument

void TXmlDocumentFree::operator()(void* document) const { xmlFreeDoc(AsDoc(document)); }

TnvXmlDocument::TnvXmlDocument() {
    InitLibrary();
    doc_.reset(xmlNewDoc(XmlText("1.0")));
    if (!doc_) throw std::bad_alloc();
}

TnvXmlDocument::~TnvXmlDocument() = default;

bool TnvXmlDocument::LoadFromFile(const std::string& path) {
    // Only a regular file is read: a named pipe in its place would block the open or the read.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Adopt(nullptr);
    return Adopt(ParseUntrusted([&](xmlParserCtxtPtr context) {
        return xmlCtxtReadFd(context, file.fd, nullptr, nullptr, kParseOptions);
    }));
}

bool TnvXmlDocument::LoadXml(const std::string& text) {
    return Adopt(ParseUntrusted([&](xmlParserCtxtPtr context) {
        return xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                 nullptr, kParseOptions);
    }));
}

bool TnvXmlDocument::Adopt(TXmlDocumentPtr parsed) {
    const bool loaded = parsed != nullptr;
    if (!parsed) parsed.reset(xmlNewDoc(XmlText("1.0")));
    if (!parsed) throw std::bad_alloc();
    doc_ = std::move(parsed);
    return loaded;
}

TnvXmlNode TnvXmlDocument::Node() const { return TnvXmlNode(doc_.get()); }

std::string TnvXmlDocument::Encoding() const {
    const xmlChar* encoding = AsDoc(doc_.get())->encoding;
    return encoding ? reinterpret_cast<const char*>(encoding) : "";
}

std::string TnvXmlDocument::Xml() const {
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(AsDoc(doc_.get()), &text, &length, "UTF-8");
    return TakeText(text, length);
}

void TnvXmlDocument::SaveToFile(const std::string& path) const {
    std::string encoding = Encoding();
    if (encoding.empty()) encoding = "UTF-8";
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpFormatMemoryEnc(AsDoc(doc_.get()), &text, &length, encoding.c_str(), 1);
    if (!text)
        throw EnvXmlError(
            Format("Cannot write the XML document in the encoding \"%s\"", encoding.c_str()));
    WriteFileReplacing(path, TakeText(text, length));
}

std::string TnvXmlDocument::TransformToText(const TnvXmlDocument& stylesheet) const {
    // The compiled stylesheet takes its document over, so it gets a copy.
    XmlPtr<xmlDoc> styleDoc(xmlCopyDoc(AsDoc(stylesheet.doc_.get()), 1));
    if (!styleDoc) throw std::bad_alloc();
    XmlPtr<xsltStylesheet> style(xsltParseStylesheetDoc(styleDoc.get()));
    if (!style) throw EnvXmlError("The XSLT stylesheet is not valid");
    styleDoc.release();  // freed with the stylesheet from here
    XmlPtr<xsltTransformContext> context(xsltNewTransformContext(style.get(), AsDoc(doc_.get())));
    if (!context) throw std::bad_alloc();
    XmlPtr<xmlDoc> result(xsltApplyStylesheetUser(style.get(), AsDoc(doc_.get()), nullptr, nullptr,
                                                  nullptr, context.get()));
    if (!result || context->state != XSLT_STATE_OK)
        throw EnvXmlError("The XSLT transformation failed");
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), style.get()) != 0 || !text)
        throw EnvXmlError("The XSLT transformation result cannot be written");
    return TakeText(text, length);
}

// --- helpers

std::string GetAttributeValue(const TnvXmlNode& node, const std::string& name) {
    return node.Attribute(name);
}

void SetAttributeValue(TnvXmlNode element, const std::string& name, const std::string& value) {
    if (value.empty())
        element.RemoveAttribute(name);
    else
        element.SetAttribute(name, value);
}

TnvXmlNode FindChildNode(const TnvXmlNode& parent, const std::string& name) {
    for (TnvXmlNode child = parent.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement() && child.LocalName() == name) return child;
    return {};
}

std::string GetNodeText(const TnvXmlNode& node) { return Trim(node.Text()); }

std::string GetChildNodeText(const TnvXmlNode& parent, const std::string& name) {
    return GetNodeText(FindChildNode(parent, name));
}

void GetNodeStrings(TStringList& list, const TnvXmlNode& node) {
    if (!node) throw EnvXmlError("The XML node to read lines from does not exist");
    list.SetText(node.Text());
}

void SetElementCData(const TStringList& list, TnvXmlNode element) {
    element.AppendCData(list.Text());
}

std::string GetDocumentEncoding(const TnvXmlDocument& document) { return document.Encoding(); }

std::string BuildIndentStylesheet(const std::string& encoding, const TStringList& names) {
    const std::string e = encoding.empty() ? "UTF-8" : encoding;
    std::string outputs;
    for (int i = 0; i < names.Count(); ++i)
        outputs += " " + Format(
                             "<xsl:output indent=\"yes\" method=\"xml\" encoding=\"%s\" "
                             "cdata-section-elements=\"%s\"/>",
                             e.c_str(), names[i].c_str());
    static const char* const kTemplate =
        "<?xml version=\"1.0\" encoding=\"%s\"?><xsl:stylesheet version=\"1.0\" xmlns:xsl=\""
        "http://www.w3.org/1999/XSL/Transform"
        "\">  <xsl:output indent=\"yes\" method=\"xml\" encoding=\"%s\"/> %s     "
        "<xsl:template match=\"/ | @* | node()\">  <xsl:copy>  "
        "<xsl:apply-templates select=\"@* | node()\"/>    </xsl:copy>  "
        "</xsl:template></xsl:stylesheet>";
    return Format(kTemplate, e.c_str(), e.c_str(), outputs.c_str());
}

void SaveXmlDocument(const std::string& fileName, const TnvXmlDocument& document,
                     const TStringList& names) {
    std::string transformed;
    try {
        TnvXmlDocument stylesheet;
        if (!stylesheet.LoadXml(BuildIndentStylesheet(GetDocumentEncoding(document), names)))
            throw EnvXmlError("The XSLT stylesheet is not well-formed");
        transformed = document.TransformToText(stylesheet);
    } catch (const EnvXmlError&) {
        transformed.clear();  // falls back to the document as it is
    }
    if (transformed.empty())
        document.SaveToFile(fileName);
    else
        WriteFileReplacing(fileName, transformed);
}

}  // namespace nv
