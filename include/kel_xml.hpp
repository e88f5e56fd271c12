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
// comes through the library's memory hooks. Only set() from a std::string_view of more than 255
// bytes takes a zero-terminated copy from std::malloc.
//
// Files keep their form. Document::load keeps the file's text and the byte spans of its nodes
// beside the tree (always: a host that loads a file and saves it expects its comments back), and
// Document::save then writes only the bytes of what was edited, and only if the file still holds
// what was loaded (KEL_XML_SaveFile). A document made by parse() has no file: save writes the
// compact form (ZEP_XML_TransformFile).
//
// Lifetimes. Views (std::string_view results) point into the records and live as long as the
// field. Calls that keep a view of their argument (children(name)) or return one (get_or with a
// text fallback) take no temporary std::string: such a call does not compile.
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
#include <string>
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

// Calls op with a zero-terminated copy of text (on the stack when short, from std::malloc when
// not) and gives its status; ZEP_XML_ERR_NO_MEMORY when no copy can be made.
template <class Op> uint32_t WithZeroEnd(std::string_view text, Op op) {
    char small[256];
    char *copy = text.size() < sizeof small ? small : static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return ZEP_XML_ERR_NO_MEMORY;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    const uint32_t rc = op(copy);
    if (copy != small) std::free(copy);
    return rc;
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
    // The range keeps a view of the name: a literal, or a string that outlives the loop.
    Children children(std::string_view name) const {
        return Children(ZEP_XML_GetNodeFirstChild(node_), name, true);
    }
    Children children(const char *name) const { return children(detail::View(name)); }
    Children children(const std::string &name) const { return children(std::string_view(name)); }
    Children children(std::string &&name) const = delete;  // the range would outlive the string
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
    std::string_view get_or(std::string_view qname, const char *fallback) const {
        return get_or(qname, detail::View(fallback));
    }
    std::string_view get_or(std::string_view qname, const std::string &fallback) const {
        return get_or(qname, std::string_view(fallback));
    }
    std::string_view get_or(std::string_view qname, std::string &&fallback) const = delete;  // would dangle

    // The attributes, in order, for range-for: each with its prefix, name and value.
    class Attributes;
    inline Attributes attributes() const;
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
    Status set(const char *qname, const std::string &text) { return set(qname, text.c_str()); }
    Status set(const char *qname, std::string_view text) {
        return Status(detail::WithZeroEnd(text, [&](const char *t) { return set(qname, t).code(); }));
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
    Status set(const std::string &text) { return set(text.c_str()); }
    Status set(std::string_view text) {
        return Status(detail::WithZeroEnd(text, [&](const char *t) { return set(t).code(); }));
    }

    // ---- Changing the tree ----

    // Appends a new last child element (prefix:name splits at the first colon) with the text, if
    // given; returns it, or a null Node when the name does not read back or memory runs out. The
    // child comes from the same memory as the node (the document's arena when it has one).
    Node append_child(const char *qname, const char *text = nullptr) {
        if (node_ == nullptr || qname == nullptr) return Node();
        ZEP_XML_NODE *child = nullptr;
        const char *colon = std::strchr(qname, ':');
        uint32_t rc;
        if (colon != nullptr && colon != qname && colon[1] != '\0') {
            char prefix[64];
            const std::size_t length = static_cast<std::size_t>(colon - qname);
            if (length >= sizeof prefix) return Node();
            std::memcpy(prefix, qname, length);
            prefix[length] = '\0';
            rc = Create(prefix, colon + 1, text, &child);
        } else {
            rc = Create(nullptr, qname, text, &child);
        }
        if (rc != 0) return Node();
        char *written = nullptr;  // the writer refuses a name that would not read back
        rc = ZEP_XML_Transform(child, &written);
        ZEP_XML_FreeMem(written);
        if (rc != 0 || ZEP_XML_AppendChildNode(node_, child) != 0) {
            ZEP_XML_FreeNode(child);
            return Node();
        }
        return Node(child);
    }
    Node append_child(const char *qname, const std::string &text) { return append_child(qname, text.c_str()); }
    // Takes the element and everything below it out of the tree and releases it (in an arena
    // document its memory goes with the document). The handle, and every handle below it, must
    // not be used afterwards. A root element is not removed: ZEP_XML_ERR_INVALID_PARAM.
    Status remove() {
        if (node_ == nullptr || ZEP_XML_GetNodeParent(node_) == nullptr) return Status(ZEP_XML_ERR_INVALID_PARAM);
        ZEP_XML_FreeNode(std::exchange(node_, nullptr));
        return Status();
    }
    // Removes the attribute of that qualified name; ZEP_XML_ERR_NOT_FOUND when there is none.
    Status remove_attr(std::string_view qname) {
        ZEP_XML_NODE *a = FindAttr(qname);
        if (a == nullptr) return Status(ZEP_XML_ERR_NOT_FOUND);
        return Status(ZEP_XML_RemoveAttr(node_, a->prefix, a->name));
    }

private:
    uint32_t Create(const char *prefix, const char *name, const char *text, ZEP_XML_NODE **out) const {
        return ZEP_XML_CreateNodeEx(node_->pool, ZEP_XML_NODE_ELEMENT, prefix, name,
                                    text != nullptr && text[0] != '\0' ? text : nullptr, out);
    }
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

// One attribute of an element: views of its prefix ("" for none), name and value.
struct Attr {
    std::string_view prefix, name, value;
};

class Node::Attributes {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Attr;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Attr;

        iterator() = default;
        explicit iterator(ZEP_XML_NODE *at) : at_(at) {}
        Attr operator*() const { return Attr{detail::View(at_->prefix), detail::View(at_->name), detail::View(at_->value)}; }
        iterator &operator++() {
            at_ = at_->next;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            at_ = at_->next;
            return before;
        }
        friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }
        friend bool operator!=(const iterator &a, const iterator &b) { return a.at_ != b.at_; }

    private:
        ZEP_XML_NODE *at_ = nullptr;
    };
    explicit Attributes(ZEP_XML_NODE *first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(); }
    bool empty() const { return first_ == nullptr; }

private:
    ZEP_XML_NODE *first_;
};

inline Node::Attributes Node::attributes() const { return Attributes(node_ ? node_->firstAttr : nullptr); }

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

// A parsed document, the root element of its tree. Owns the tree and frees it when it goes; a
// loaded one also owns the file's text and spans, which save() needs to keep the file's form.
class Document {
public:
    Document() = default;
    // Takes over a document the C functions made (null: none).
    explicit Document(ZEP_XML_NODE *doc) : doc_(doc) {}
    Document(Document &&other) noexcept { Take(other); }
    Document &operator=(Document &&other) noexcept {
        if (this != &other) {
            Reset();
            Take(other);
        }
        return *this;
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    ~Document() { Reset(); }

    // Parses a zero-terminated text into a document with an arena.
    static inline ParseResult parse(const char *text);
    // Reads and parses the file at a UTF-8 path, keeping its text for save(). On failure the
    // diagnosis says where and why (a parse fault: its line and column; a file that cannot be
    // opened or read: line 0 and the words of that).
    static inline ParseResult load(const char *path);

    explicit operator bool() const { return doc_ != nullptr; }
    Node root() const { return Node(doc_); }
    ZEP_XML_NODE *raw() const { return doc_; }
    // Gives the tree up to the caller, who frees it with ZEP_XML_FreeNode; the kept file text goes.
    ZEP_XML_NODE *release() {
        ZEP_XML_NODE *doc = std::exchange(doc_, nullptr);
        Reset();
        return doc;
    }
    // True when the document keeps a file's text, so that save() keeps its form.
    bool keeps_file() const { return text_ != nullptr; }

    // Writes the tree in the library's compact text form.
    Text text() const {
        char *out = nullptr;
        const uint32_t status = ZEP_XML_Transform(doc_, &out);
        return Text(status == 0 ? out : nullptr, status);
    }
    // The loaded text with the edits made since (KEL_XML_WritePreserved); for a parsed document
    // the compact form.
    Text preserved_text() const {
        if (text_ == nullptr) return text();
        char *out = nullptr;
        std::size_t n = 0;
        const uint32_t status = KEL_XML_WritePreserved(text_, length_, spans_, count_, doc_, &out, &n);
        return Text(status == 0 ? out : nullptr, status);
    }
    // A loaded document: writes the edits into the file at path (that of load(), UTF-8), where
    // every byte not edited stays, and only if the file still holds what was loaded or what the
    // last save wrote; KEL_XML_ERR_FILE_CHANGED otherwise, the file left as it is. A parsed
    // document: the compact form through ZEP_XML_TransformFile (replaced whole; an old file stays
    // on failure).
    Status save(const char *path) {
        if (text_ == nullptr) return Status(ZEP_XML_TransformFile(doc_, path));
        char *out = nullptr;
        std::size_t n = 0;
        uint32_t status = KEL_XML_WritePreserved(text_, length_, spans_, count_, doc_, &out, &n);
        if (status == 0)
            status = KEL_XML_SaveFile(path, text_, length_, spans_, count_, doc_, written_ ? written_ : text_,
                                      written_ ? writtenLength_ : length_);
        if (status == 0) {
            ZEP_XML_FreeMem(written_);
            written_ = std::exchange(out, nullptr);
            writtenLength_ = n;
        }
        ZEP_XML_FreeMem(out);
        return Status(status);
    }

private:
    void Reset() {
        ZEP_XML_FreeNode(std::exchange(doc_, nullptr));
        ZEP_XML_FreeMem(std::exchange(text_, nullptr));
        ZEP_XML_FreeMem(std::exchange(spans_, nullptr));
        ZEP_XML_FreeMem(std::exchange(written_, nullptr));
        length_ = count_ = writtenLength_ = 0;
    }
    void Take(Document &other) {
        doc_ = std::exchange(other.doc_, nullptr);
        text_ = std::exchange(other.text_, nullptr);
        spans_ = std::exchange(other.spans_, nullptr);
        written_ = std::exchange(other.written_, nullptr);
        length_ = std::exchange(other.length_, 0);
        count_ = std::exchange(other.count_, 0);
        writtenLength_ = std::exchange(other.writtenLength_, 0);
    }

    ZEP_XML_NODE *doc_ = nullptr;
    char *text_ = nullptr;           // the loaded file's bytes
    std::size_t length_ = 0;
    KEL_XML_SPAN *spans_ = nullptr;  // where each node of the tree came from in text_
    std::size_t count_ = 0;
    char *written_ = nullptr;        // what the last save wrote into the file
    std::size_t writtenLength_ = 0;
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
    ParseResult r;
    Document doc;
    const uint32_t status = KEL_XML_LoadFile(path, &doc.text_, &doc.length_, &doc.doc_, &doc.spans_, &doc.count_,
                                             &r.diagnosis);
    r.status = Status(status);
    if (status == 0) {
        r.document = std::move(doc);
    } else if (status != ZEP_XML_ERR_PARSE) {
        const char *words = KEL_XML_StatusText(status);
        std::snprintf(r.diagnosis.message, sizeof r.diagnosis.message, "%s",
                      status == ZEP_XML_ERR_FILE_OPEN ? "the file could not be opened"
                                                      : words != nullptr ? words : "the file could not be read");
    }
    return r;
}

}  // namespace kel_xml

#endif  // KEL_XML_HPP
