// SPDX-License-Identifier: MIT
//
// kel_xml.hpp -- a C++17 interface to kel_xml, header-only, over the C functions of zep_xml.h
// and kel_xml_ext.h.
//
//   kel_xml::Document  owns a parsed document (move-only; frees the tree when it goes)
//   kel_xml::Node      a non-owning handle of an element; a null Node stands for "none" and every
//                      function of it may be called: reads give empty or nullopt, writes fail
//   kel_xml::Status    a status code of the library, true when it is 0
//   kel_xml::Text      text written by the library (ZEP_XML_Transform), freed when it goes
//
// It works without exceptions and RTTI and allocates nothing itself: every byte of a tree or text
// comes through the library's memory hooks. Only reading a file that failed to parse, to say why,
// takes one buffer from std::malloc.
//
// Names. Element names in child(), children() and at() follow the library's paths: "item"
// matches an element of that name whatever its prefix, "ns:item" the prefix ns and the name item.
// Attribute names follow the attribute functions: "id" is the attribute id without prefix,
// "xml:lang" the prefix xml and the name lang (split at the first colon).
//
// Typed values are read and written as the library's value types, chosen by the C++ type: bool,
// int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t. Reading is strict (the whole text one
// decimal number in range, or true/false/1/0); a text that is not a value of the type reads as
// std::nullopt.
#ifndef KEL_XML_HPP
#define KEL_XML_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kel_xml_ext.h"
#include "zep_xml.h"

namespace kel_xml {

// A status code of the library (ZEP_XML_ERR_*); true when it is 0, success.
class Status {
public:
    constexpr Status() = default;
    constexpr explicit Status(uint32_t code) : code_(code) {}
    constexpr uint32_t code() const { return code_; }
    constexpr explicit operator bool() const { return code_ == 0; }

private:
    uint32_t code_ = 0;
};

namespace detail {

// The library's value type of a C++ type, and the variable the C functions read and write.
template <class T> struct ValueType {};
template <> struct ValueType<bool> { static constexpr int32_t code = ZEP_XML_TYPE_BOOL; using Storage = int32_t; };
template <> struct ValueType<int8_t> { static constexpr int32_t code = ZEP_XML_TYPE_INT8; using Storage = int8_t; };
template <> struct ValueType<uint8_t> { static constexpr int32_t code = ZEP_XML_TYPE_UINT8; using Storage = uint8_t; };
template <> struct ValueType<int16_t> { static constexpr int32_t code = ZEP_XML_TYPE_INT16; using Storage = int16_t; };
template <> struct ValueType<uint16_t> { static constexpr int32_t code = ZEP_XML_TYPE_UINT16; using Storage = uint16_t; };
template <> struct ValueType<int32_t> { static constexpr int32_t code = ZEP_XML_TYPE_INT32; using Storage = int32_t; };
template <> struct ValueType<uint32_t> { static constexpr int32_t code = ZEP_XML_TYPE_UINT32; using Storage = uint32_t; };

template <class T, class = void> struct IsValue : std::false_type {};
template <class T> struct IsValue<T, std::void_t<decltype(ValueType<T>::code)>> : std::true_type {};
// Enables a function for the seven value types only.
template <class T> using EnableValue = std::enable_if_t<IsValue<T>::value, int>;

inline std::string_view View(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// Reads the value of an element or attribute record as T; nullopt when it is not a T.
template <class T> std::optional<T> Read(ZEP_XML_NODE *node) {
    typename ValueType<T>::Storage v{};
    if (node == nullptr || ZEP_XML_GetNodeValueEx(node, ValueType<T>::code, &v) != 0) return std::nullopt;
    return static_cast<T>(v);
}

// True when the element matches a name of a path step: "item" whatever the prefix, "ns:item"
// exactly; a name holding a colon also matches an element without prefix of that whole name.
inline bool ElementNameIs(const ZEP_XML_NODE *e, std::string_view want) {
    const std::string_view name = View(e->name), prefix = View(e->prefix);
    if (name == want) return want.find(':') == std::string_view::npos || prefix.empty();
    return !prefix.empty() && want.size() == prefix.size() + 1 + name.size() &&
           want.compare(0, prefix.size(), prefix) == 0 && want[prefix.size()] == ':' &&
           want.compare(prefix.size() + 1, name.size(), name) == 0;
}

// True when the attribute record is the one a qualified name stands for ("id", "xml:lang").
inline bool AttrNameIs(const ZEP_XML_NODE *a, std::string_view qname) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return View(a->prefix).empty() && View(a->name) == qname;
    return View(a->prefix) == qname.substr(0, colon) && View(a->name) == qname.substr(colon + 1);
}

}  // namespace detail

class Node;

// The child elements of a node, or those of one name, for range-for. The range keeps a view of
// the name: pass a literal or a string that outlives the loop.
class Children {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Node;

        iterator() = default;
        iterator(ZEP_XML_NODE *at, std::string_view name, bool filtered)
            : at_(at), name_(name), filtered_(filtered) { Settle(); }
        inline Node operator*() const;
        iterator &operator++() {
            at_ = ZEP_XML_GetNodeNextSibling(at_);
            Settle();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }
        friend bool operator!=(const iterator &a, const iterator &b) { return a.at_ != b.at_; }

    private:
        // Moves on to the first sibling from here on that matches the name.
        void Settle() {
            while (filtered_ && at_ != nullptr && !detail::ElementNameIs(at_, name_))
                at_ = ZEP_XML_GetNodeNextSibling(at_);
        }
        ZEP_XML_NODE *at_ = nullptr;
        std::string_view name_;
        bool filtered_ = false;
    };

    Children(ZEP_XML_NODE *first, std::string_view name, bool filtered)
        : first_(first), name_(name), filtered_(filtered) {}
    iterator begin() const { return iterator(first_, name_, filtered_); }
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }

private:
    ZEP_XML_NODE *first_;
    std::string_view name_;
    bool filtered_;
};

// A handle of an element (or document) record of a tree that something else owns.
class Node {
public:
    Node() = default;
    explicit Node(ZEP_XML_NODE *node) : node_(node) {}
    ZEP_XML_NODE *raw() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(Node a, Node b) { return a.node_ == b.node_; }
    friend bool operator!=(Node a, Node b) { return a.node_ != b.node_; }

    // The node's strings; empty when it has none. They live as long as the field stays.
    std::string_view name() const { return node_ ? detail::View(node_->name) : std::string_view(); }
    std::string_view prefix() const { return node_ ? detail::View(node_->prefix) : std::string_view(); }
    std::string_view value() const { return node_ ? detail::View(node_->value) : std::string_view(); }

    Node parent() const { return Node(ZEP_XML_GetNodeParent(node_)); }
    Node next_sibling() const { return Node(ZEP_XML_GetNodeNextSibling(node_)); }
    Children children() const { return Children(ZEP_XML_GetNodeFirstChild(node_), {}, false); }
    Children children(std::string_view name) const {
        return Children(ZEP_XML_GetNodeFirstChild(node_), name, true);
    }
    // The first child of that name, or a null Node.
    Node child(std::string_view name) const {
        Children::iterator first = children(name).begin();
        return first == Children::iterator() ? Node() : *first;
    }
    // The node a dotted path names, whose first step names this node itself
    // ("config.server.port", "list.item.2"); a null Node when there is none.
    Node at(const char *path) const {
        ZEP_XML_NODE *found = nullptr;
        return ZEP_XML_GetNodeByUrl(node_, path, &found) == 0 ? Node(found) : Node();
    }

    // ---- Attributes ----

    // The attribute's text ("" when it has none), or nullopt when the node has no such attribute.
    std::optional<std::string_view> attr(std::string_view qname) const {
        ZEP_XML_NODE *a = FindAttr(qname);
        if (a == nullptr) return std::nullopt;
        return detail::View(a->value);
    }
    // The attribute read as T; nullopt when it is missing or not a T.
    template <class T, detail::EnableValue<T> = 0>
    std::optional<T> get(std::string_view qname) const { return detail::Read<T>(FindAttr(qname)); }
    template <class T, detail::EnableValue<T> = 0>
    T get_or(std::string_view qname, T fallback) const { return get<T>(qname).value_or(fallback); }
    // The text, or a view of the fallback (which must outlive the view).
    std::string_view get_or(std::string_view qname, std::string_view fallback) const {
        return attr(qname).value_or(fallback);
    }
    // Sets the attribute to the value (as its text), adding it when missing. A new attribute's
    // prefix takes at most 63 bytes.
    template <class T, detail::EnableValue<T> = 0>
    Status set(const char *qname, T value) {
        typename detail::ValueType<T>::Storage v = static_cast<typename detail::ValueType<T>::Storage>(value);
        return WithAttrName(qname, [&](const char *prefix, const char *name, bool) {
            return ZEP_XML_SetAttrValueEx(node_, prefix, name, detail::ValueType<T>::code, &v);
        });
    }
    Status set(const char *qname, const char *text) {
        return WithAttrName(qname, [&](const char *prefix, const char *name, bool exists) {
            return exists ? ZEP_XML_SetAttr(node_, prefix, name, text)
                          : ZEP_XML_AddAttr(node_, prefix, name, text);
        });
    }

    // ---- The node's own value ----

    template <class T, detail::EnableValue<T> = 0>
    std::optional<T> get() const { return detail::Read<T>(node_); }
    template <class T, detail::EnableValue<T> = 0>
    T get_or(T fallback) const { return get<T>().value_or(fallback); }
    template <class T, detail::EnableValue<T> = 0>
    Status set(T value) {
        typename detail::ValueType<T>::Storage v = static_cast<typename detail::ValueType<T>::Storage>(value);
        return Status(ZEP_XML_SetNodeValueEx(node_, detail::ValueType<T>::code, &v));
    }
    // Sets the node's text; "" clears it.
    Status set(const char *text) {
        if (text == nullptr) return Status(ZEP_XML_ERR_INVALID_PARAM);
        return Status(ZEP_XML_SetNode(node_, nullptr, nullptr, text));
    }

private:
    // The attribute record of that qualified name, or null.
    ZEP_XML_NODE *FindAttr(std::string_view qname) const {
        ZEP_XML_NODE *cursor = nullptr;
        const char *p, *n, *v;
        while (ZEP_XML_GetNextSiblingAttrEx(node_, &p, &n, &v, &cursor) == 0)
            if (detail::AttrNameIs(cursor, qname)) return cursor;
        return nullptr;
    }
    // Calls op(prefix, name, exists) with the zero-terminated parts of a qualified name: those
    // of the attribute record when there is one, else a copy of the prefix on the stack.
    template <class Op> Status WithAttrName(const char *qname, Op op) {
        if (node_ == nullptr || qname == nullptr) return Status(ZEP_XML_ERR_INVALID_PARAM);
        if (ZEP_XML_NODE *a = FindAttr(qname)) return Status(op(a->prefix, a->name, true));
        const char *colon = std::strchr(qname, ':');
        if (colon == nullptr) return Status(op(nullptr, qname, false));
        char prefix[64];
        const std::size_t length = static_cast<std::size_t>(colon - qname);
        if (length >= sizeof prefix) return Status(ZEP_XML_ERR_INVALID_PARAM);
        std::memcpy(prefix, qname, length);
        prefix[length] = '\0';
        return Status(op(prefix, colon + 1, false));
    }

    ZEP_XML_NODE *node_ = nullptr;
};

inline Node Children::iterator::operator*() const { return Node(at_); }

// Text the library wrote for the host, with the status of the writing; freed when it goes.
class Text {
public:
    Text() = default;
    Text(char *text, uint32_t status) : text_(text), status_(status) {}
    Text(Text &&other) noexcept : text_(std::exchange(other.text_, nullptr)), status_(other.status_) {}
    Text &operator=(Text &&other) noexcept {
        if (this != &other) {
            ZEP_XML_FreeMem(text_);
            text_ = std::exchange(other.text_, nullptr);
            status_ = other.status_;
        }
        return *this;
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { ZEP_XML_FreeMem(text_); }

    explicit operator bool() const { return status_ == 0; }
    Status status() const { return Status(status_); }
    std::string_view view() const { return detail::View(text_); }
    const char *c_str() const { return text_ ? text_ : ""; }

private:
    char *text_ = nullptr;
    uint32_t status_ = ZEP_XML_ERR_INVALID_PARAM;
};

class Document;

// What a parse gave: the document, the status, and on a parse fault the diagnosis of
// KEL_XML_Diagnose (reason KEL_XML_REASON_NONE otherwise).
struct ParseResult;

// A parsed document, the root element of its tree. Owns the tree and frees it when it goes.
class Document {
public:
    Document() = default;
    // Takes over a document the C functions made (null: none).
    explicit Document(ZEP_XML_NODE *doc) : doc_(doc) {}
    Document(Document &&other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    Document &operator=(Document &&other) noexcept {
        if (this != &other) {
            ZEP_XML_FreeNode(doc_);
            doc_ = std::exchange(other.doc_, nullptr);
        }
        return *this;
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    ~Document() { ZEP_XML_FreeNode(doc_); }

    // Parses a zero-terminated text, or a whole file, into a document with an arena.
    static inline ParseResult parse(const char *text);
    static inline ParseResult load(const char *path);

    explicit operator bool() const { return doc_ != nullptr; }
    Node root() const { return Node(doc_); }
    ZEP_XML_NODE *raw() const { return doc_; }
    // Gives the tree up to the caller, who frees it with ZEP_XML_FreeNode.
    ZEP_XML_NODE *release() { return std::exchange(doc_, nullptr); }

    // Writes the tree as text, or to a file (replaced whole; an old file stays on failure).
    Text text() const {
        char *out = nullptr;
        const uint32_t status = ZEP_XML_Transform(doc_, &out);
        return Text(status == 0 ? out : nullptr, status);
    }
    Status save(const char *path) const { return Status(ZEP_XML_TransformFile(doc_, path)); }

private:
    ZEP_XML_NODE *doc_ = nullptr;
};

struct ParseResult {
    Document document;
    Status status;
    KEL_XML_DIAG diagnosis{};
    explicit operator bool() const { return static_cast<bool>(status); }
};

namespace detail {

// The result of a parse call: its status and, on success, the document it made.
inline ParseResult Parsed(uint32_t status, ZEP_XML_NODE *doc) {
    ParseResult r;
    r.status = Status(status);
    if (status == 0) r.document = Document(doc);
    return r;
}

// Fills the diagnosis of a text that failed to parse; leaves it empty when it cannot.
inline void Diagnose(const char *text, std::size_t length, KEL_XML_DIAG *diag) {
    KEL_XML_DIAG found{};
    if (KEL_XML_Diagnose(text, length, &found) == ZEP_XML_ERR_PARSE) *diag = found;
}

// Reads a whole file into one std::malloc block (zero-terminated; *length without the zero), or
// gives null.
inline char *ReadFile(const char *path, std::size_t *length) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    char *text = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        text = static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (text != nullptr && std::fread(text, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size)) {
            text[size] = '\0';
            *length = static_cast<std::size_t>(size);
        } else {
            std::free(text);
            text = nullptr;
        }
    }
    std::fclose(f);
    return text;
}

}  // namespace detail

inline ParseResult Document::parse(const char *text) {
    ZEP_XML_NODE *doc = nullptr;
    const uint32_t status = ZEP_XML_ParseEx(text, &doc);  // before doc is read
    ParseResult r = detail::Parsed(status, doc);
    if (r.status.code() == ZEP_XML_ERR_PARSE && text != nullptr)
        detail::Diagnose(text, std::strlen(text), &r.diagnosis);
    return r;
}

inline ParseResult Document::load(const char *path) {
    ZEP_XML_NODE *doc = nullptr;
    const uint32_t status = ZEP_XML_ParseFileEx(path, &doc);  // before doc is read
    ParseResult r = detail::Parsed(status, doc);
    std::size_t length = 0;
    char *text = r.status.code() == ZEP_XML_ERR_PARSE ? detail::ReadFile(path, &length) : nullptr;
    if (text != nullptr) {
        detail::Diagnose(text, length, &r.diagnosis);
        std::free(text);
    }
    return r;
}

}  // namespace kel_xml

#endif  // KEL_XML_HPP
