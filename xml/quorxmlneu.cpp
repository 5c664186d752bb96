/*
 * Reads, edits and writes XML files through wrapper nodes laid over the nodes of a platform XML
 * document. A TQuorXMLNeu loads or creates the document and then builds a TQuorXMLDocument, the
 * registry that holds one wrapper per raw node; navigation asks the registry, which makes wrappers
 * on demand. The registry owns them, so a node pointer dies when its node is removed or a new load
 * rebuilds the registry. Typed attribute access converts to and from text on top of SetAttribute
 * and FindAttribute. A file that does not parse gets one textual repair before the load fails.
 */
#include "xml/quorxmlneu.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Routines.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/SharedFileChange.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"
#include "xml/XmlText.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

using platform::xml::Node;

constexpr int32_t kLogCategory = 22;
const std::string kEuroSign = "\xE2\x82\xAC";
const std::string kEuroRef = "&#8364;";

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // An empty search string is found at every position and would keep the loop running without
    // end.
    if (from.empty()) return s;
    std::size_t p = 0;
    while ((p = s.find(from, p)) != std::string::npos) {
        s.replace(p, from.size(), to);
        // Continue behind the inserted text; otherwise a replacement that contains the search
        // string would be found again and again.
        p += to.size();
    }
    return s;
}

// Strips spaces only, so tabs and line breaks stay. A string of nothing but spaces gives an empty
// one.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// An element whose only content is text (Delphi's notion of a text element).
bool IsTextElement(const Node& n) {
    // An element without children fails the test too. One comment or child element among the text
    // is enough to fail it.
    if (n.Type() != TNodeType::Element || !n.FirstChild()) return false;
    for (Node c = n.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != TNodeType::Text && c.Type() != TNodeType::CData) return false;
    }
    return true;
}

// Takes CR, LF and CR LF as line ends and keeps blank lines, but a final line end adds no extra
// one: "a\r\n\r\nb\r\n" gives "a", "" and "b". Followed by JoinLines, it turns each line end into
// CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// The text of a file read as lines: a byte-order mark decides UTF-16 or UTF-8; without one the
// bytes are UTF-8 when they are valid UTF-8, else ANSI.
std::string DecodeTextBytes(const std::string& raw) {
    // Joins two bytes to a unit and a low surrogate to the high one before it: D83D DE00 becomes
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is passed on as it is, and
    // an odd last byte is dropped.
    auto utf16 = [&](std::size_t start, bool little) {
        std::u32string cps;
        for (std::size_t i = start; i + 1 < raw.size(); i += 2) {
            uint8_t a = static_cast<uint8_t>(raw[i]), b = static_cast<uint8_t>(raw[i + 1]);
            char32_t u = little ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
            if (u >= 0xDC00 && u <= 0xDFFF && !cps.empty() && cps.back() >= 0xD800 && cps.back() <= 0xDBFF) {
                cps.back() = 0x10000 + ((cps.back() - 0xD800) << 10) + (u - 0xDC00);
            } else {
                cps += u;
            }
        }
        return xmltext::CodePointsToUtf8(cps);
    };
    if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') return utf16(2, true);
    if (raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF') return utf16(2, false);
    if (raw.rfind("\xEF\xBB\xBF", 0) == 0) return raw.substr(3);
    // The decoder accepts anything, so validity is tested by a round trip. A lone byte E4 decodes
    // to U+00E4, which encodes as C3 A4; that differs from the input, so the text is taken as
    // ANSI.
    if (xmltext::CodePointsToUtf8(xmltext::Utf8ToCodePoints(raw)) == raw) return raw;
    return xmltext::AnsiToUtf8(raw);
}

std::string ParseCause(const platform::xml::ParseError& e) {
    std::string msg = e.what();
    if (e.Line() > 0) msg += " (line " + std::to_string(e.Line()) + ", col " + std::to_string(e.Column()) + ")";
    return msg;
}

std::string ReadAllBytes(os::TStream& s) {
    std::string out;
    char buf[65536];
    for (;;) {
        int32_t n = s.Read(buf, sizeof buf);
        // Only a count of 0 or less ends the loop; a short read is followed by another one.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Element names often come from component or dialog names. A name that XML cannot carry would
// make the whole file unreadable, so lookups and creation both use a valid stand-in for it:
// each character outside the name characters becomes "_", and "_" leads when the first may not.
std::string ElementName(const std::string& name) {
    // A valid name passes unchanged, "Main Form" becomes "Main_Form" and "1st" becomes "_1st".
    // Different names can meet in one result, as "a b" and "a_b" do, and then reach the same
    // element.
    if (platform::xml::Document::IsValidName(name)) return name;
    std::string out;
    for (char32_t c : xmltext::Utf8ToCodePoints(name)) {
        // 0xD7 and 0xF7, the multiplication and division signs, lie in the middle of the Latin-1
        // letters but are no name characters. Surrogates and private-use characters fall in the
        // gap between the two upper ranges.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0xD800) ||
                  (c >= 0xF900 && c < 0xFFFE);
        if (ok) AppendUtf8(out, c);
        else out += '_';
    }
    // The leading "_" helps where the characters are fine but the first may not start a name, such
    // as a digit. The check after it covers whatever is still refused and leaves a bare "_".
    if (out.empty() || !platform::xml::Document::IsValidName(out)) out = "_" + out;
    if (!platform::xml::Document::IsValidName(out)) out = "_";
    return out;
}

std::exception_ptr TimeOutError(const std::string& fileName) {
    // Fetch the code before anything else runs that could overwrite it. SaveToFile puts it there
    // with SetLastError just before calling this.
    uint32_t code = os::GetLastError();
    return std::make_exception_ptr(EFileTimeOutError(
        "Timeout while opening file \"" + fileName + "\", last error was :" + os::SysErrorMessage(code), code));
}

}  // namespace

// Null becomes an empty string, and a double keeps up to 15 decimals without trailing zeros, so
// 2.5 gives "2.5". A boolean becomes "True" or "False", which ParseBool reads back in either case,
// while SetBoolAttribute stores "1" or "0".
std::string VarToStr(const OleVariant& v) {
    struct V {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return xmltext::FixedTrimmed(d, 15); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(V{}, v);
}

EAttributeNotFound::EAttributeNotFound(const std::string& aAttributeName)
    : Exception("Attribute \"" + aAttributeName + "\" not found."), fAttributeName(aAttributeName) {}

// ---- TQuorXMLNodeList ------------------------------------------------------------------------

TQuorXMLNodeList::TQuorXMLNodeList() : fList(std::make_shared<std::vector<TQuorXMLNode*>>()) {}

int TQuorXMLNodeList::Add(TQuorXMLNode* n) {
    fList->push_back(n);
    return Count() - 1;
}

// Erases the pointer only; the wrapper itself stays with the registry. The index must be valid, as
// nothing is checked here, unlike in Insert.
void TQuorXMLNodeList::Delete(int i) { fList->erase(fList->begin() + i); }

void TQuorXMLNodeList::Insert(int i, TQuorXMLNode* n) {
    // An index beyond either end is clamped: with 3 entries, 10 inserts at 3, the end, and -1
    // inserts at 0.
    i = std::clamp(i, 0, Count());
    fList->insert(fList->begin() + i, n);
}

int TQuorXMLNodeList::IndexOf(TQuorXMLNode* n) const {
    auto it = std::find(fList->begin(), fList->end(), n);
    return it == fList->end() ? -1 : static_cast<int>(it - fList->begin());
}

// Returns the position the node had, or -1 when it was not in the list, in which case nothing
// changes.
int TQuorXMLNodeList::Remove(TQuorXMLNode* n) {
    int i = IndexOf(n);
    if (i >= 0) Delete(i);
    return i;
}

// Nodes that compare equal keep their order. Only this list is rearranged, not the nodes in the
// XML tree, and less must be a strict ordering that gives false for equal nodes.
void TQuorXMLNodeList::Sort(const std::function<bool(TQuorXMLNode*, TQuorXMLNode*)>& less) {
    std::stable_sort(fList->begin(), fList->end(), less);
}

// ---- TQuorXMLDocument ------------------------------------------------------------------------

TQuorXMLDocument::TQuorXMLDocument(IXMLDocument aXMLDocument) : FXMLDocument(std::move(aXMLDocument)) {}

TQuorXMLDocument::~TQuorXMLDocument() {
    // Empty the map before deleting: a wrapper's destructor unregisters itself through its owner,
    // which would erase entries from the map while the loop walks it.
    auto nodes = std::move(FNodes);
    FNodes.clear();
    for (auto& [key, wrapper] : nodes) {
        wrapper->FOwner = nullptr;  // no unregistering one by one
        delete wrapper;
    }
}

// The key is the raw node, so asking twice for one node gives the same wrapper, and state such as
// FHostNode survives between calls. With forceRegister false it only looks, which lets the
// deletion code skip nodes nobody has wrapped. An empty node gives null, and that is how sibling
// walks end.
TQuorXMLNode* TQuorXMLDocument::GetNode(IXMLNode aNode, bool forceRegister) {
    if (!aNode) return nullptr;
    auto it = FNodes.find(aNode.Raw());
    if (it != FNodes.end()) return it->second;
    if (!forceRegister) return nullptr;
    return TQuorXMLNode::RegisterWithXMLNode(aNode, this);
}

TQuorXMLNode* TQuorXMLDocument::DocumentNode() { return GetNode(FXMLDocument->DocumentElement(), true); }

void TQuorXMLDocument::SetDocumentNode(TQuorXMLNode* aNode) {
    if (aNode) FXMLDocument->SetDocumentElement(aNode->XMLNode());
}

void TQuorXMLDocument::Register(TQuorXMLNode* aNode) {
    // The reference points into the map, which adds a null entry for a node not seen before. The
    // displaced wrapper has to lose its owner before deletion, since its destructor would
    // otherwise unregister the same key and erase the very entry that slot refers to.
    TQuorXMLNode*& slot = FNodes[aNode->XMLNode().Raw()];
    if (slot && slot != aNode) {
        // One wrapper per node: a wrapper displaced by a rebind goes.
        slot->FOwner = nullptr;
        delete slot;
    }
    slot = aNode;
}

void TQuorXMLDocument::Unregister(IXMLNode aNode) { FNodes.erase(aNode.Raw()); }

// ---- TQuorXMLNode: life and structure --------------------------------------------------------

TQuorXMLNode::TQuorXMLNode(IXMLNode aNode, TQuorXMLDocument* owner) : FXMLNode(aNode), FOwner(owner) {}

// The new element has no place in the tree until AppendChild or InsertChild gives it one. The
// registry owns the wrapper, so the caller must not delete it as its own. The element's name may
// differ from TagName, as it passes through ElementName.
TQuorXMLNode* TQuorXMLNode::Create(const std::string& TagName, TQuorXMLDocument* owner) {
    if (!owner) throw Exception("Fehler beim Erzeugen von TQuorXMLNode: Owner wurde nicht angegeben");
    IXMLNode n = owner->XMLDocument()->CreateElement(ElementName(TagName));
    auto* w = new TQuorXMLNode(n, owner);
    owner->Register(w);
    return w;
}

// Registering a node that already has a wrapper deletes the old one. GetNode therefore calls this
// only after its lookup has found nothing.
TQuorXMLNode* TQuorXMLNode::RegisterWithXMLNode(IXMLNode aNode, TQuorXMLDocument* owner) {
    if (!owner) throw Exception("Fehler beim Erzeugen von TQuorXMLNode: Owner wurde nicht angegeben");
    auto* w = new TQuorXMLNode(aNode, owner);
    owner->Register(w);
    return w;
}

// Deleting a wrapper takes it out of the registry but leaves the XML node where it is; Remove is
// the call that can take out both.
TQuorXMLNode::~TQuorXMLNode() {
    DropCache();
    if (FOwner) FOwner->Unregister(FXMLNode);
}

TQuorXMLNode* TQuorXMLNode::Wrap(IXMLNode n) { return FOwner ? FOwner->GetNode(n, true) : nullptr; }

void TQuorXMLNode::DropCache() { FChildren.reset(); }

// Mirrors an insertion already made in the tree. Without a cache there is nothing to mirror,
// because Children builds one from the tree when asked. A negative index, or one at or past the
// end, appends.
void TQuorXMLNode::CacheAdd(TQuorXMLNode* child, int index) {
    if (!FChildren) return;
    if (index < 0 || index >= FChildren->Count()) FChildren->Add(child);
    else FChildren->Insert(index, child);
}

// Deletes the wrappers of everything below n and of its attributes, deepest first, but not the
// wrapper of n itself, and touches no XML node. It finds the wrappers by walking the tree, so it
// must run while the children are still attached. Needs an owner.
void TQuorXMLNode::DestroyDescendantWrappers(IXMLNode n) {
    for (IXMLNode c = n.FirstChild(); c; c = c.NextSibling()) {
        DestroyDescendantWrappers(c);
        if (TQuorXMLNode* w = FOwner->GetNode(c, false)) delete w;
    }
    for (IXMLNode a = n.FirstAttribute(); a; a = a.NextSibling()) {
        if (TQuorXMLNode* w = FOwner->GetNode(a, false)) delete w;
    }
}

// Searches direct children only and takes the first match, ignoring ASCII case. The name is mapped
// as it is on creation, so an element created for "Main Form" is found again under that name.
TQuorXMLNode* TQuorXMLNode::GetElementByTagName(const std::string& aTagName) {
    const std::string name = ElementName(aTagName);
    for (IXMLNode c = FXMLNode.FirstChild(); c; c = c.NextSibling()) {
        if (xmltext::SameTextAscii(c.Name(), name)) return Wrap(c);
    }
    return nullptr;
}

// The namespace matters only when the element has to be created; the search does not look at it.
TQuorXMLNode* TQuorXMLNode::GetElementByTagNameorCreate(const std::string& aTagName, const std::string& aNamespaceURI) {
    if (TQuorXMLNode* found = GetElementByTagName(aTagName)) return found;
    return AppendChild(aTagName, aNamespaceURI, -1);
}

TQuorXMLNodeList TQuorXMLNode::GetElements(const std::string& aTagName) {
    TQuorXMLNodeList list;
    for (IXMLNode c = FXMLNode.FirstChild(); c; c = c.NextSibling()) {
        // An empty name takes each child, text and comment nodes included.
        if (aTagName.empty() || xmltext::SameTextAscii(c.Name(), aTagName)) list.Add(Wrap(c));
    }
    return list;
}

TQuorXMLNodeList TQuorXMLNode::GetElements(const std::vector<std::string>& aTagNames) {
    TQuorXMLNodeList list;
    for (IXMLNode c = FXMLNode.FirstChild(); c; c = c.NextSibling()) {
        // An empty list of names takes each child; otherwise one matching name is enough, and a
        // child is added once even if several names match it.
        bool match = aTagNames.empty();
        for (const auto& name : aTagNames) match = match || xmltext::SameTextAscii(c.Name(), name);
        if (match) list.Add(Wrap(c));
    }
    return list;
}

TQuorXMLNodeList TQuorXMLNode::Children() {
    int count = ChildCount();
    // The number of children is the only check, so additions and removals made elsewhere are
    // noticed here. Code that exchanges children without changing their number has to reset the
    // cache itself, as SetTagName does.
    if (!FChildren || FChildren->Count() != count) {
        FChildren = std::make_unique<TQuorXMLNodeList>();
        for (IXMLNode c = FXMLNode.FirstChild(); c; c = c.NextSibling()) FChildren->Add(Wrap(c));
    }
    return *FChildren;
}

int TQuorXMLNode::ChildCount() const { return static_cast<int>(FXMLNode.ChildCount()); }

TQuorXMLNode* TQuorXMLNode::GetChild(int index) {
    // Catch a negative index before the cast below, which would turn -1 into the largest size_t.
    if (index < 0) return nullptr;
    return Wrap(FXMLNode.Child(static_cast<std::size_t>(index)));
}

bool TQuorXMLNode::HasChildren() const { return static_cast<bool>(FXMLNode.FirstChild()); }

TQuorXMLNode* TQuorXMLNode::GetFirstChild() { return Wrap(FXMLNode.FirstChild()); }

// An attribute has no parent in the tree, so the element that carries it is given: the remembered
// host, else the owner element. Directly below the document the answer is null, which makes a
// climb end at the root element.
TQuorXMLNode* TQuorXMLNode::GetParent() {
    if (FXMLNode.Type() == TNodeType::Attribute) {
        IXMLNode host = FHostNode ? FHostNode : FXMLNode.OwnerElement();
        return Wrap(host);
    }
    IXMLNode p = FXMLNode.Parent();
    if (!p || p.Type() == TNodeType::Document) return nullptr;
    return Wrap(p);
}

TQuorXMLNode* TQuorXMLNode::NextSibling() {
    if (FXMLNode.Type() == TNodeType::Attribute) {
        // Attributes can be walked only from a wrapper that knows its host. GetFirstAttribute sets
        // the host and each step hands it on, so an attribute wrapper obtained in another way
        // throws here.
        if (!FHostNode) throw Exception("Fehler beim Aufruf eines Siblings vom Attributknoten - HostNode nicht bekannt");
        TQuorXMLNode* w = Wrap(FXMLNode.NextSibling());
        if (w) w->FHostNode = FHostNode;
        return w;
    }
    return Wrap(FXMLNode.NextSibling());
}

TQuorXMLNode* TQuorXMLNode::PreviousSibling() {
    if (FXMLNode.Type() == TNodeType::Attribute) {
        if (!FHostNode) throw Exception("Fehler beim Aufruf eines Siblings vom Attributknoten - HostNode nicht bekannt");
        TQuorXMLNode* w = Wrap(FXMLNode.PreviousSibling());
        if (w) w->FHostNode = FHostNode;
        return w;
    }
    return Wrap(FXMLNode.PreviousSibling());
}

TQuorXMLNode* TQuorXMLNode::NextSibling(TNodeType aNodeType) {
    // The search starts behind this node, so it does not return itself; null means that no later
    // sibling has the type.
    TQuorXMLNode* n = NextSibling();
    while (n && n->NodeType() != aNodeType) n = n->NextSibling();
    return n;
}

TQuorXMLNode* TQuorXMLNode::PreviousSibling(TNodeType aNodeType) {
    TQuorXMLNode* n = PreviousSibling();
    while (n && n->NodeType() != aNodeType) n = n->PreviousSibling();
    return n;
}

TQuorXMLNode* TQuorXMLNode::AppendChild(TQuorXMLNode* aQuorXMLNode) {
    if (!aQuorXMLNode) return nullptr;
    // Appending moves a node that already hangs elsewhere. The cache of its former parent is then
    // one entry too long, which the count check in Children notices on the next call.
    FXMLNode.AppendChild(aQuorXMLNode->FXMLNode);
    CacheAdd(aQuorXMLNode, -1);
    return aQuorXMLNode;
}

TQuorXMLNode* TQuorXMLNode::AppendChild(const std::string& TagName, const std::string& aNamespaceURI, int Index) {
    // A namespace made of spaces only counts as none.
    bool hasNs = aNamespaceURI.find_first_not_of(' ') != std::string::npos;
    IXMLNode e = FOwner->XMLDocument()->CreateElement(ElementName(TagName), hasNs ? aNamespaceURI : "");
    // The child now at Index becomes the one behind the new element: Index 1 among A and B gives
    // A, new, B. A negative Index, or one where no child stands, leaves ref empty and so appends;
    // the cache is then told -1 to do the same.
    IXMLNode ref = Index < 0 ? IXMLNode() : FXMLNode.Child(static_cast<std::size_t>(Index));
    FXMLNode.InsertBefore(e, ref);
    TQuorXMLNode* w = Wrap(e);
    CacheAdd(w, ref ? Index : -1);
    return w;
}

TQuorXMLNode* TQuorXMLNode::AddChild(const std::string& TagName, int Index) { return AppendChild(TagName, "", Index); }

// Works like AppendChild with an index, but places an existing wrapper's node, so the pointer
// passed in stays the one in use and is returned.
TQuorXMLNode* TQuorXMLNode::InsertChild(TQuorXMLNode* aQuorXMLNode, int anIndex) {
    if (!aQuorXMLNode) return nullptr;
    IXMLNode ref = anIndex < 0 ? IXMLNode() : FXMLNode.Child(static_cast<std::size_t>(anIndex));
    FXMLNode.InsertBefore(aQuorXMLNode->FXMLNode, ref);
    CacheAdd(aQuorXMLNode, ref ? anIndex : -1);
    return aQuorXMLNode;
}

TQuorXMLNode* TQuorXMLNode::CloneNode(bool Deep) { return Wrap(FXMLNode.CloneNode(Deep)); }

void TQuorXMLNode::RemoveChild(TQuorXMLNode* aQuorXMLNode) {
    if (aQuorXMLNode) aQuorXMLNode->Remove(true);
}

// Wrappers go first, because they are found through the tree that is emptied afterwards. The
// wrappers of this node's own attributes go as well, although the attributes stay; pointers to
// them must be fetched anew after this call and after SetText on an element.
void TQuorXMLNode::RemoveChildren() {
    DestroyDescendantWrappers(FXMLNode);
    DropCache();
    if (FXMLNode.Type() != TNodeType::Attribute) FXMLNode.RemoveAllChildren();
}

// Deletes this wrapper, so the caller's pointer is dead afterwards. With finalRemove false the
// node stays in the tree, but an element still loses its children.
void TQuorXMLNode::Remove(bool finalRemove) {
    DropCache();
    IXMLNode parent = FXMLNode.Parent();
    // Only a parent that already has a wrapper can have a cache to correct, so none is created for
    // it.
    if (TQuorXMLNode* pw = FOwner ? FOwner->GetNode(parent, false) : nullptr) {
        if (pw->FChildren) pw->FChildren->Remove(this);
    }
    if (FXMLNode.Type() != TNodeType::Attribute) RemoveChildren();
    if (FOwner) FOwner->Unregister(FXMLNode);
    if (finalRemove) {
        if (FXMLNode.Type() == TNodeType::Attribute) {
            if (IXMLNode host = FXMLNode.OwnerElement()) host.RemoveAttributeNode(FXMLNode);
        } else if (parent) {
            parent.RemoveChild(FXMLNode);
        }
    }
    // The node is already unregistered; without an owner the destructor does not try it a second
    // time.
    FOwner = nullptr;
    delete this;
}

bool TQuorXMLNode::HasAttribute(const std::string& attrName) const {
    // An empty name asks whether there is any attribute at all.
    if (attrName.empty()) return static_cast<bool>(FXMLNode.FirstAttribute());
    return static_cast<bool>(FindAttributeNode(attrName));
}

TQuorXMLNode* TQuorXMLNode::GetFirstAttribute() {
    TQuorXMLNode* w = Wrap(FXMLNode.FirstAttribute());
    if (w) w->FHostNode = FXMLNode;
    return w;
}

// Removes the first attribute whose name matches regardless of ASCII case, and does nothing if
// there is none. Its wrapper goes before the node, so no registry entry stays behind for a
// detached attribute. The loop must end right there, as the removed node no longer leads to its
// siblings.
void TQuorXMLNode::RemoveAttribute(const std::string& attrName) {
    for (IXMLNode a = FXMLNode.FirstAttribute(); a; a = a.NextSibling()) {
        if (xmltext::SameTextAscii(a.Name(), attrName)) {
            if (TQuorXMLNode* w = FOwner->GetNode(a, false)) delete w;
            FXMLNode.RemoveAttributeNode(a);
            return;
        }
    }
}

// True for a text element and also for one that has a text element among its direct children;
// deeper levels are not searched.
bool TQuorXMLNode::HasText() const {
    if (IsTextElement(FXMLNode)) return true;
    for (IXMLNode c = FXMLNode.FirstChild(); c; c = c.NextSibling()) {
        if (IsTextElement(c)) return true;
    }
    return false;
}

std::string TQuorXMLNode::TagName() const { return FXMLNode.Name(); }

// Renames by building a fresh node that takes over the value, or the children and attributes, of
// the old one and then binding this wrapper to it. Callers can keep their pointer to this wrapper.
// Children and attributes are moved, not copied, so their wrappers stay in use too.
void TQuorXMLNode::SetTagName(const std::string& aName) {
    IXMLDocument doc = FOwner->XMLDocument();
    // Has to happen while FXMLNode still names the old node, because that is the key in the
    // registry.
    FOwner->Unregister(FXMLNode);
    IXMLNode old = FXMLNode;
    IXMLNode fresh;
    if (old.Type() == TNodeType::Attribute) {
        fresh = doc->CreateAttribute(aName, old.Value());
        IXMLNode host = FHostNode ? FHostNode : old.OwnerElement();
        if (host) {
            host.RemoveAttributeNode(old);
            host.AddAttributeNode(fresh);
        }
    } else {
        // Both loops below end because each round takes the first child or attribute away from the
        // old node. An attribute is detached first and only then added to the new element.
        fresh = doc->CreateElement(ElementName(aName));
        while (IXMLNode c = old.FirstChild()) fresh.AppendChild(c);
        while (IXMLNode a = old.FirstAttribute()) {
            old.RemoveAttributeNode(a);
            fresh.AddAttributeNode(a);
        }
        if (IXMLNode parent = old.Parent()) {
            // The root element is set through the document; any other element is exchanged in
            // place, which keeps its position among its siblings.
            if (parent.Type() == TNodeType::Document) {
                doc->SetDocumentElement(fresh);
            } else {
                parent.ReplaceChild(fresh, old);
            }
        }
    }
    FXMLNode = fresh;
    FOwner->Register(this);
    if (fresh.Type() == TNodeType::Element) {
        if (TQuorXMLNode* pw = FOwner->GetNode(fresh.Parent(), false)) {
            // The exchange did not change the number of children, so Children alone would go on
            // using the old list; the reset makes it read the tree again.
            if (pw->FChildren) {
                pw->FChildren.reset();
                pw->Children();
            }
        }
    }
}

std::string TQuorXMLNode::Text() const {
    switch (FXMLNode.Type()) {
        case TNodeType::Element:
            // Only a text element has a text; anything else reads as empty.
            return IsTextElement(FXMLNode) ? FXMLNode.Text() : std::string();
        case TNodeType::Document:
        case TNodeType::Invalid:
            return {};
        default:
            return FXMLNode.Value();
    }
}

// On an element this replaces the whole content, child elements included, by a single text node.
// An empty text adds no node, so the element ends up without children. Other node types just take
// the new value.
void TQuorXMLNode::SetText(const std::string& aText) {
    if (FXMLNode.Type() == TNodeType::Element) {
        RemoveChildren();
        if (!aText.empty()) FXMLNode.AppendChild(FOwner->XMLDocument()->CreateTextNode(aText));
        return;
    }
    FXMLNode.SetValue(aText);
}

// An element that is not a plain text element gives null, whereas Text gives an empty string for
// it, so only this call tells the two cases apart.
OleVariant TQuorXMLNode::NodeValue() const {
    if (FXMLNode.Type() == TNodeType::Element) {
        if (!IsTextElement(FXMLNode)) return std::monostate{};
        return FXMLNode.Text();
    }
    return FXMLNode.Value();
}

void TQuorXMLNode::SetNodeValue(const OleVariant& aValue) { SetText(VarToStr(aValue)); }

// Binds this wrapper to another node. The old key must leave the registry before FXMLNode changes,
// and Register deletes a wrapper the new node already had. The host is cleared because it belonged
// to the old attribute. With an empty node the wrapper is left outside the registry, which then no
// longer deletes it.
void TQuorXMLNode::SetXMLNode(IXMLNode aNode) {
    if (FOwner) FOwner->Unregister(FXMLNode);
    DropCache();
    FXMLNode = aNode;
    FHostNode = IXMLNode();
    if (FOwner && aNode) FOwner->Register(this);
}

// ---- TQuorXMLNode: attributes ----------------------------------------------------------------

IXMLNode TQuorXMLNode::FindAttributeNode(const std::string& attrName) const {
    // An exact match wins over one that differs only in case: with "ID" and "Id" present, asking
    // for "Id" gives the second whatever their order.
    if (IXMLNode exact = FXMLNode.AttributeNode(attrName)) return exact;
    for (IXMLNode a = FXMLNode.FirstAttribute(); a; a = a.NextSibling()) {
        if (xmltext::SameTextAscii(a.Name(), attrName)) return a;
    }
    return {};
}

// Clears aValue first, so a missing attribute leaves no earlier text in it. An attribute that is
// present but empty returns true with an empty text, and callers rely on the result to tell the
// two apart.
bool TQuorXMLNode::FindAttribute(const std::string& attrName, std::string& aValue) const {
    aValue.clear();
    IXMLNode a = FindAttributeNode(attrName);
    if (!a) return false;
    aValue = a.Value();
    if (FOwner && FOwner->MimeCoding()) aValue = DollarDecode(aValue);
    return true;
}

// A missing attribute gives an empty string rather than null, so here it looks the same as an
// empty one.
OleVariant TQuorXMLNode::GetAttribute(const std::string& attrName) const {
    std::string v;
    FindAttribute(attrName, v);
    return v;
}

bool TQuorXMLNode::GetAttribute(const std::string& attrName, std::string& aValue) const {
    return FindAttribute(attrName, aValue);
}

// Asks the node directly, without the search regardless of case that FindAttributeNode falls back
// on.
bool TQuorXMLNode::GetAttributeExact(const std::string& attrName, std::string& aValue) const {
    auto v = FXMLNode.Attribute(attrName);
    aValue = v.value_or("");
    if (v && FOwner && FOwner->MimeCoding()) aValue = DollarDecode(aValue);
    return v.has_value();
}

// Stricter than GetIntAttribute: the name is not searched regardless of case, and a text that
// TryValInt refuses throws instead of returning false. aValue is 0 in both the missing and the
// failing case.
bool TQuorXMLNode::GetAttribute(const std::string& attrName, int32_t& aValue) const {
    std::string text;
    aValue = 0;
    if (!GetAttributeExact(attrName, text)) return false;
    if (!TryValInt(text, aValue)) {
        aValue = 0;
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return true;
}

bool TQuorXMLNode::GetAttribute(const std::string& attrName, bool& aValue) const {
    return GetBoolAttribute(attrName, aValue);
}

bool TQuorXMLNode::GetAttribute(const std::string& attrName, TGUID& aValue) const {
    return GetGUIDAttribute(attrName, aValue);
}

void TQuorXMLNode::SetAttribute(const std::string& attrName, const OleVariant& aValue) {
    std::string text = VarToStr(aValue);
    if (FOwner && FOwner->MimeCoding()) text = DollarEncode(text);
    // Looking the attribute up as the getters do means that setting "name" where "Name" exists
    // changes that one instead of adding a second.
    if (IXMLNode a = FindAttributeNode(attrName)) {
        a.SetValue(text);
        return;
    }
    FXMLNode.SetAttribute(attrName, text);
}

// Keeps the space, "!", "#" and the characters from "%" to "~"; everything else becomes "$" and
// hex digits. The dollar, 36, is itself coded, so a "$" in the result marks the start of a code
// and nothing else.
std::string TQuorXMLNode::DollarEncode(const std::string& s) {
    std::string out;
    for (char32_t c : xmltext::Utf8ToCodePoints(s)) {
        if (c == 32 || c == 33 || c == 35 || (c >= 37 && c <= 126)) {
            out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            out += "$" + WordToHexText(static_cast<uint16_t>(c));
        } else {
            // Beyond 16 bits: each UTF-16 half on its own, as the original encoder sees them.
            char32_t v = c - 0x10000;
            // For U+1F600 v is 0xF600, so the halves are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200
            // = 0xDE00.
            out += "$" + WordToHexText(static_cast<uint16_t>(0xD800 + (v >> 10)));
            out += "$" + WordToHexText(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

// Takes the two characters after a dollar as a hex number: "$41" gives "A". A pair that is not
// hex, or is cut off by the end of the text, gives no output, but its places are skipped all the
// same.
std::string TQuorXMLNode::DollarDecode(const std::string& s) {
    std::u32string out;
    std::u32string in = xmltext::Utf8ToCodePoints(s);
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == U'$') {
            std::string hex;
            for (std::size_t k = i + 1; k < i + 3 && k < in.size(); ++k) {
                // Cutting a wide character down to a char could make a false digit: U+0141 would
                // turn into "A". A "?" lets the hex conversion fail instead.
                hex += in[k] < 128 ? static_cast<char>(in[k]) : '?';
            }
            int32_t v = 0;
            if (hex.size() == 2 && TryHexToInt(hex, v)) out += static_cast<char32_t>(v);
            i += 3;
        } else {
            out += in[i++];
        }
    }
    return xmltext::CodePointsToUtf8(out);
}

// ---- typed families --------------------------------------------------------------------------

namespace {

// The common path of the typed getters. It resets out first, so a false result leaves T{} behind.
// Missing, empty and unreadable values all give false, which means that the throwing variants
// raise EAttributeNotFound for an empty or unreadable value as well.
template <class T, class Conv>
bool ReadTyped(const TQuorXMLNode& n, const std::string& name, T& out, Conv conv) {
    out = T{};
    std::string text;
    if (!n.GetAttribute(name, text) || text.empty()) return false;
    auto v = conv(text);
    if (!v) return false;
    out = static_cast<T>(*v);
    return true;
}

// Wraps a parser that reports through a bool and an out parameter into one that returns an
// optional, the form ReadTyped expects. The parser is a template argument, so each constant below
// is an ordinary function pointer.
template <class T, bool (*Try)(std::string_view, T&)>
std::optional<T> Parse(const std::string& t) {
    T v{};
    if (!Try(t, v)) return std::nullopt;
    return v;
}
constexpr auto ParseInt = Parse<int32_t, TryValInt>;
constexpr auto ParseInt16 = Parse<int16_t, TryValSmallInt>;
constexpr auto ParseByte = Parse<uint8_t, TryValByte>;
constexpr auto ParseInt64 = Parse<int64_t, TryValInt64>;
constexpr auto ParseDouble = Parse<double, TryValDouble>;
constexpr auto ParseSingle = Parse<float, TryValSingle>;
// A number is true only above 0: "2" is true, "0" and "-1" are false. Failing that, only the words
// true and false count, in any case; other text gives no value, so the caller's default applies.
std::optional<bool> ParseBool(const std::string& t) {
    int32_t i = 0;
    if (TryValInt(t, i)) return i > 0;
    if (xmltext::SameTextAscii(t, "true")) return true;
    if (xmltext::SameTextAscii(t, "false")) return false;
    return std::nullopt;
}

TGUID ParseGuidStrict(const std::string& text) {
    // 38 characters are the 36 of the hyphenated form and two braces. The empty handler lets a
    // failure inside Parse end in the same EConvertError as a wrong length or missing braces.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        try {
            return TGUID::Parse(text);
        } catch (const std::exception&) {
        }
    }
    throw EConvertError("'" + text + "' is not a valid GUID value");
}

}  // namespace

// Defines four getters per type. The one that returns bool does the reading, and the other three
// call it and differ only in what they give on failure: T{}, an exception if asked for, or the
// default. A change to the reading rules belongs in ReadTyped or the parser.
#define QUOR_TYPED_FAMILY(X, T, PARSE)                                                                  \
    T TQuorXMLNode::Get##X##Attribute(const std::string& attrName) const {                            \
        T v{};                                                                                         \
        Get##X##Attribute(attrName, v);                                                                \
        return v;                                                                                      \
    }                                                                                                  \
    T TQuorXMLNode::Get##X##AttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) \
        const {                                                                                        \
        T v{};                                                                                         \
        if (!Get##X##Attribute(attrName, v) && throwIfAttributeNotFound) throw EAttributeNotFound(attrName); \
        return v;                                                                                      \
    }                                                                                                  \
    bool TQuorXMLNode::Get##X##Attribute(const std::string& attrName, T& aValue) const {              \
        return ReadTyped(*this, attrName, aValue, PARSE);                                              \
    }                                                                                                  \
    T TQuorXMLNode::Get##X##AttributeDef(const std::string& attrName, T aDefault) const {             \
        T v{};                                                                                         \
        return Get##X##Attribute(attrName, v) ? v : aDefault;                                         \
    }

// DateTime shares the parser of Doub, because a TDateTime is stored as a plain number whose
// fraction is the time of day.
QUOR_TYPED_FAMILY(Int, int32_t, ParseInt)
QUOR_TYPED_FAMILY(Int16, int16_t, ParseInt16)
QUOR_TYPED_FAMILY(Byte, uint8_t, ParseByte)
QUOR_TYPED_FAMILY(Bool, bool, ParseBool)
QUOR_TYPED_FAMILY(Sing, float, ParseSingle)
QUOR_TYPED_FAMILY(Doub, double, ParseDouble)
QUOR_TYPED_FAMILY(DateTime, TDateTime, ParseDouble)
#undef QUOR_TYPED_FAMILY

void TQuorXMLNode::SetIntAttribute(const std::string& attrName, int32_t aValue) {
    SetAttribute(attrName, std::to_string(aValue));
}
void TQuorXMLNode::SetInt16Attribute(const std::string& attrName, int16_t aValue) {
    SetAttribute(attrName, std::to_string(aValue));
}
void TQuorXMLNode::SetByteAttribute(const std::string& attrName, uint8_t aValue) {
    SetAttribute(attrName, std::to_string(aValue));
}
bool TQuorXMLNode::GetInt64Attribute(const std::string& attrName, int64_t& aValue) const {
    return ReadTyped(*this, attrName, aValue, ParseInt64);
}
void TQuorXMLNode::SetInt64Attribute(const std::string& attrName, int64_t aValue) {
    SetAttribute(attrName, std::to_string(aValue));
}
void TQuorXMLNode::SetBoolAttribute(const std::string& attrName, bool aValue) {
    // The explicit std::string makes the variant hold text; a bare character pointer could be
    // converted to its bool alternative.
    SetAttribute(attrName, std::string(aValue ? "1" : "0"));
}
// Six decimals hide the rounding of a float: 0.1f widened to double is about 0.10000000149, which
// is written as "0.1".
void TQuorXMLNode::SetSingAttribute(const std::string& attrName, float aValue) { SetSingAttribute(attrName, aValue, 6); }
void TQuorXMLNode::SetSingAttribute(const std::string& attrName, float aValue, int aDigits) {
    SetAttribute(attrName, xmltext::FixedTrimmed(aValue, aDigits));
}
void TQuorXMLNode::SetDoubAttribute(const std::string& attrName, double aValue) { SetDoubAttribute(attrName, aValue, 12); }
void TQuorXMLNode::SetDoubAttribute(const std::string& attrName, double aValue, int ADigits) {
    SetAttribute(attrName, xmltext::FixedTrimmed(aValue, ADigits));
}
void TQuorXMLNode::SetDateTimeAttribute(const std::string& attrName, TDateTime aValue) {
    // A millisecond is about 0.0000000116 of a day, so twelve decimals are enough to keep it.
    SetDoubAttribute(attrName, aValue, 12);
}

// Date: the whole day count, read and written as an integer.
TDateTime TQuorXMLNode::GetDateAttribute(const std::string& attrName) const {
    TDateTime v = 0;
    GetDateAttribute(attrName, v);
    return v;
}
TDateTime TQuorXMLNode::GetDateAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const {
    TDateTime v = 0;
    if (!GetDateAttribute(attrName, v) && throwIfAttributeNotFound) throw EAttributeNotFound(attrName);
    return v;
}
// aValue is assigned on failure too, and is then 0, because GetIntAttribute resets days before it
// reads.
bool TQuorXMLNode::GetDateAttribute(const std::string& attrName, TDateTime& aValue) const {
    int32_t days = 0;
    bool ok = GetIntAttribute(attrName, days);
    aValue = days;
    return ok;
}
TDateTime TQuorXMLNode::GetDateAttributeDef(const std::string& attrName, TDateTime aDefault) const {
    TDateTime v = 0;
    return GetDateAttribute(attrName, v) ? v : aDefault;
}
void TQuorXMLNode::SetDateAttribute(const std::string& attrName, TDateTime aValue) {
    // The time of day is cut off towards zero: 45000.75 is stored as 45000 and -1.25 as -1.
    double whole = std::trunc(aValue);
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // throws. Converting NaN or a number out of range to int32_t would be undefined.
    if (!(whole >= INT32_MIN && whole <= INT32_MAX)) throw ERangeError("Range check error");
    SetIntAttribute(attrName, static_cast<int32_t>(whole));
}

TDateTime TQuorXMLNode::GetDateTimeAttributeFixedFormat(const std::string& attrName) const {
    TDateTime v = 0;
    GetDateTimeAttributeFixedFormat(attrName, v);
    return v;
}
bool TQuorXMLNode::GetDateTimeAttributeFixedFormat(const std::string& attrName, TDateTime& aValue) const {
    aValue = 0;
    std::string text;
    if (!GetTextAttribute(attrName, text)) return false;
    // The conversion can refuse a text in two ways, by returning false or by throwing, and both
    // end as false here. aValue is assigned only after success, so it stays 0 otherwise.
    try {
        TDateTime v = 0;
        if (!TryTextToDateTime(text, v)) return false;
        aValue = v;
        return true;
    } catch (const EConvertError&) {
        return false;  // numbers, but no calendar day or clock time
    }
}
TDateTime TQuorXMLNode::GetDateTimeAttributeFixedFormatThrowing(const std::string& attrName,
                                                               bool throwIfAttributeNotFound) const {
    TDateTime v = 0;
    if (!GetDateTimeAttributeFixedFormat(attrName, v) && throwIfAttributeNotFound) throw EAttributeNotFound(attrName);
    return v;
}
// Stores formatted text and not a day number, so the value has to be read with the FixedFormat
// getters.
void TQuorXMLNode::SetDateTimeAttributeFixedFormat(const std::string& attrName, TDateTime aValue) {
    SetTextAttribute(attrName, DateTimeToText(aValue));
}

TGUID TQuorXMLNode::GetGUIDAttribute(const std::string& attrName) const {
    TGUID g;
    GetGUIDAttribute(attrName, g);
    return g;
}
TGUID TQuorXMLNode::GetGUIDAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const {
    TGUID g;
    if (!GetGUIDAttribute(attrName, g) && throwIfAttributeNotFound) throw EAttributeNotFound(attrName);
    return g;
}
// A missing attribute returns false, but one that is present with an empty or malformed text
// throws EConvertError. The other GUID getters call this one, so they can throw that even when a
// missing attribute is tolerated.
bool TQuorXMLNode::GetGUIDAttribute(const std::string& attrName, TGUID& aValue) const {
    aValue = TGUID{};
    std::string text;
    if (!GetTextAttribute(attrName, text)) return false;
    aValue = ParseGuidStrict(text);
    return true;
}
void TQuorXMLNode::SetGUIDAttribute(const std::string& attrName, const TGUID& aValue) {
    SetTextAttribute(attrName, aValue.ToString());
}

std::string TQuorXMLNode::GetTextAttribute(const std::string& attrName) const {
    std::string v;
    GetTextAttribute(attrName, v);
    return v;
}
std::string TQuorXMLNode::GetTextAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const {
    std::string v;
    if (!GetTextAttribute(attrName, v) && throwIfAttributeNotFound) throw EAttributeNotFound(attrName);
    return v;
}
// Turns the stored reference back into the euro sign. SetTextAttribute stores the sign as the
// seven characters "&#8364;", and a plain GetAttribute returns those characters unchanged.
bool TQuorXMLNode::GetTextAttribute(const std::string& attrName, std::string& aValue) const {
    if (!FindAttribute(attrName, aValue)) return false;
    aValue = ReplaceAll(aValue, kEuroRef, kEuroSign);
    return true;
}
// The default stands in only for a missing attribute. One that is present but empty gives the
// empty text, unlike the Def getters of the numeric types.
std::string TQuorXMLNode::GetTextAttributeDef(const std::string& attrName, const std::string& aDefault) const {
    std::string v;
    return GetTextAttribute(attrName, v) ? v : aDefault;
}
void TQuorXMLNode::SetTextAttribute(const std::string& attrName, const std::string& aValue) {
    SetAttribute(attrName, ReplaceAll(aValue, kEuroSign, kEuroRef));
}

// Undoes the two steps of SetMimeTextAttribute in reverse order. The result of the lookup can be
// ignored, as a missing attribute leaves the text empty.
std::string TQuorXMLNode::GetMimeTextAttribute(const std::string& attrName) const {
    std::string text;
    FindAttribute(attrName, text);
    return xmltext::AnsiToUtf8(DecodeBase64(text));
}
// The text is brought to ANSI before it is coded, so a character the code page lacks is stored as
// "?" and cannot be recovered when reading.
void TQuorXMLNode::SetMimeTextAttribute(const std::string& attrName, const std::string& aValue) {
    SetAttribute(attrName, EncodeBase64(xmltext::Utf8ToAnsi(aValue)));
}
// Stores the value twice: converted to readable text under the given name, and byte for byte in
// Base64 under the name with "_MIME" added, so "Note" is joined by "Note_MIME".
// GetDecodedMimeAttribute reads only the second, so both have to be written together.
void TQuorXMLNode::SetAndEncodeMimeAttribute(const std::string& attrName, const std::string& aValue) {
    SetAttribute(attrName, DecodeFileTextOem(aValue));
    SetAttribute(attrName + "_MIME", EncodeBase64(aValue));
}
std::string TQuorXMLNode::GetDecodedMimeAttribute(const std::string& attrName) const {
    std::string text;
    FindAttribute(attrName + "_MIME", text);
    std::string bytes = DecodeBase64(text);
    if (bytes.size() > 255) bytes.resize(255);  // a short string
    return bytes;
}

// Takes waehr out of the text, wherever it stands and in whatever ASCII case, and reads the rest
// with a decimal comma: with waehr "EUR", "12,50 eur" leaves "12,50" and gives 12.5. An empty
// waehr skips both the removal and the trimming. On failure value is 0.
bool TQuorXMLNode::GetkfmSingAttribute(const std::string& name, const std::string& waehr, float& value) const {
    // Read as text, so that a euro sign stored as its reference counts as the sign.
    std::string text;
    GetTextAttribute(name, text);
    if (!waehr.empty()) {
        // Folding ASCII letters changes no lengths, so a position found in the upper-case copy is
        // valid in the text as well.
        std::string upper = xmltext::UpperAscii(text);
        std::string code = xmltext::UpperAscii(waehr);
        std::size_t p = upper.find(code);
        if (p != std::string::npos) {
            text.erase(p, code.size());
        } else if (xmltext::SameTextAscii(waehr, "EUR")) {
            // Only for EUR, and only when the code itself does not occur, the sign is taken out
            // instead.
            p = text.find(kEuroSign);
            if (p != std::string::npos) text.erase(p, kEuroSign.size());
        }
        text = Trim(text);
    }
    value = 0;
    if (text.empty()) return false;
    if (TryValSingleDecimalComma(text, value)) return true;
    value = 0;
    return false;
}

// ---- TQuorXMLNeu -----------------------------------------------------------------------------

void TQuorXMLNeu::PrepareDocument(const std::string& aEncoding) {
    // Replaces the document but not the registry, which still belongs to the previous one.
    // RecreateRegistry has to follow before nodes are used.
    FXMLDocument = std::make_shared<platform::xml::Document>();
    FXMLDocument->SetEncoding(aEncoding);
    fActive = true;
}

// Deletes the wrappers of the old registry, so node pointers obtained before are invalid from here
// on. MimeCoding is kept in the registry object and is not carried over; it has to be set again
// after a load.
void TQuorXMLNeu::RecreateRegistry() {
    fQuorDocument.reset();
    fQuorDocument = std::make_unique<TQuorXMLDocument>(FXMLDocument);
}

void TQuorXMLNeu::NewDocument(const std::string& aRootName, const std::string& aEncoding) {
    PrepareDocument(aEncoding);
    // An empty name leaves the document without a root element, which suits the stream
    // constructor, where a load follows at once.
    if (!aRootName.empty()) FXMLDocument->SetDocumentElement(FXMLDocument->CreateElement(ElementName(aRootName)));
    RecreateRegistry();
}

TQuorXMLNeu::TQuorXMLNeu(const std::string& aFileName, const std::string& aRootName, const std::string& aEncoding,
                         TOnXmlLoadError aOnXmlLoadError)
    : fFileName(aFileName), fOnXmlLoadError(std::move(aOnXmlLoadError)) {
    bool loaded = false;
    // Not silent, so a file that exists but cannot be read makes the constructor throw. The new
    // document below is therefore only for a missing file.
    if (FilePresent(aFileName)) loaded = LoadFromFile(aFileName, false);
    if (!loaded) NewDocument(aRootName, aEncoding);
    SetMimeCoding(false);
}

TQuorXMLNeu::TQuorXMLNeu(const std::string& aFileName, const std::string& aRootName, bool aTrySilentLoad)
    : fFileName(aFileName) {
    bool loaded = false;
    if (FilePresent(aFileName)) {
        // With aTrySilentLoad false a failure throws here, and the handling below is not reached.
        loaded = LoadFromFile(aFileName, aTrySilentLoad);
        if (!loaded) {
            // The unreadable file is kept as "<name>.damaged" before it goes; without that copy
            // it stays where it is.
            uint32_t error = 0;
            std::string errorText;
            bool kept = CopyFilePlain(aFileName, aFileName + ".damaged", error, errorText);
            // The order matters: the file is erased only once its copy exists. If either step
            // fails the constructor throws and no new document is begun.
            if (!kept || !EraseFilePlain(aFileName)) {
                throw EXmlIOError(TranslateText("Fehler beim Öffnen von #.", 5, 48113, aFileName));
            }
        }
    }
    if (!loaded) NewDocument(aRootName, "UTF-16");
    // Set for a loaded file as well, so one that came in another encoding is treated like a new
    // one from here on.
    SetEncoding("UTF-16");
    SetMimeCoding(false);
}

// A document with the wanted encoding exists before the load begins. The load is silent, so a
// stream that does not parse raises nothing here.
TQuorXMLNeu::TQuorXMLNeu(os::TStream& aStream, const std::string& aEncoding) {
    NewDocument("", aEncoding);
    LoadFromStream(aStream, true);
    SetMimeCoding(false);
}

// Touches no file: the name is only remembered, and SaveToFile uses it when called with an empty
// one.
std::unique_ptr<TQuorXMLNeu> TQuorXMLNeu::CreateNew(const std::string& aFileName, const std::string& aRootName,
                                                    const std::string& aEncoding, bool aDoPrettyPrint) {
    std::unique_ptr<TQuorXMLNeu> x(new TQuorXMLNeu());
    x->fDoPrettyPrint = aDoPrettyPrint;
    x->fFileName = aFileName;
    x->NewDocument(aRootName, aEncoding);
    return x;
}

std::unique_ptr<TQuorXMLNeu> TQuorXMLNeu::CreateNewDTD(const std::string& aFileName, const std::string& aRootName,
                                                       const std::string& aEncoding) {
    return CreateNew(aFileName, aRootName, aEncoding, true);
}

TQuorXMLNeu::~TQuorXMLNeu() {
    // The wrappers refer to nodes of the document, so the registry that deletes them goes first.
    fQuorDocument.reset();
    FXMLDocument.reset();
}

TQuorXMLNode* TQuorXMLNeu::DocumentNode() const { return fQuorDocument ? fQuorDocument->DocumentNode() : nullptr; }

void TQuorXMLNeu::SetDocumentNode(TQuorXMLNode* aNode) {
    if (fQuorDocument) fQuorDocument->SetDocumentNode(aNode);
}

std::string TQuorXMLNeu::Encoding() const { return FXMLDocument ? FXMLDocument->Encoding() : std::string(); }

void TQuorXMLNeu::SetEncoding(const std::string& v) {
    if (FXMLDocument) FXMLDocument->SetEncoding(v);
}

bool TQuorXMLNeu::MimeCoding() const { return fQuorDocument && fQuorDocument->MimeCoding(); }

void TQuorXMLNeu::SetMimeCoding(bool v) {
    if (fQuorDocument) fQuorDocument->SetMimeCoding(v);
}

// Replaces the named euro entity, which XML does not define by itself, with its numeric reference
// and then offers the lines to the callback. The result says whether anything changed, that is,
// whether parsing again makes sense.
bool TQuorXMLNeu::EntityFixUp(std::vector<std::string>& lines) {
    bool changed = false;
    std::string text = JoinLines(lines);
    if (text.find("&euro;") != std::string::npos) {
        lines = SplitLines(ReplaceAll(text, "&euro;", "&#8364;"));
        changed = true;
    }
    // The callback stands on the left of the "or" so that it runs even when the entity was already
    // replaced.
    if (fOnXmlLoadError) changed = fOnXmlLoadError(lines) || changed;
    return changed;
}

bool TQuorXMLNeu::LoadFromFile(const std::string& aFileName, bool silent) {
    // Read whole, sharing everything: a file replaced by rename needs no lock against its writer.
    std::string bytes;
    uint32_t code = 0;
    if (!ReadWholeFileNet(aFileName, bytes, code)) {
        // Even after a failed read the object gets an empty document and a matching registry, and
        // it gets them before the throw. The error code below only selects the wording; nothing is
        // tried again here.
        fFileName = aFileName;
        PrepareDocument("UTF-16");
        RecreateRegistry();
        const std::string cause = os::ErrorMayPass(code)
                                      ? "Timeout while opening file \"" + aFileName + "\", last error was :" +
                                            os::SysErrorMessage(code)
                                      : os::SysErrorMessage(code);
        if (!silent) throw EXmlIOError(TranslateText("Fehler beim Öffnen von #.", 5, 48113, aFileName) + ": " + cause);
        DebugLog("Error loading " + aFileName, kLogCategory);
        DebugLog(cause, kLogCategory);
        return false;
    }
    return LoadFromFileBytes(aFileName, bytes, silent);
}

// Parses into a fresh document. The inner handler only adds the position to a parse error and
// changes its type; the repair and the final report sit in the outer one. A repair changes the
// text in memory, and the file stays as it is until a save.
bool TQuorXMLNeu::LoadFromFileBytes(const std::string& aFileName, const std::string& bytes, bool silent) {
    fFileName = aFileName;
    PrepareDocument("UTF-16");
    bool result = false;
    try {
        try {
            FXMLDocument->LoadBytes(bytes);
        } catch (const platform::xml::ParseError& e) {
            throw EXmlIOError(ParseCause(e));
        }
        if (FXMLDocument->Mended()) {
            DebugLog(aFileName + " holds characters XML cannot hold, written raw by an earlier version; "
                     "they are read and written escaped from the next save on", kLogCategory);
        }
        result = true;
    } catch (const Exception& e) {
        // One repair attempt on the file's text.
        std::vector<std::string> lines = SplitLines(DecodeTextBytes(bytes));
        // An empty file has no text to mend. Without a change in the lines a second parse would
        // fail in the same way, so it goes straight to the report.
        if (!bytes.empty() && EntityFixUp(lines)) {
            // Start again with a new document, so that nothing of the failed parse is left in it.
            PrepareDocument("UTF-16");
            // A silent load stays silent when the repaired text does not parse either: its
            // callers (settings recovery, autosave) go on to their backups.
            if (LoadXMLData(JoinLines(lines), silent)) {
                fFileParsed = true;
                return true;
            }
        }
        if (!silent) {
            throw EXmlIOError(TranslateText("Fehler beim Öffnen von #.", 5, 48113, aFileName) + ": " + e.Message());
        }
        DebugLog("Error loading " + aFileName, kLogCategory);
        DebugLog(e.Message(), kLogCategory);
        result = false;
    }
    RecreateRegistry();
    // Once set, the flag stays: a later load that fails does not clear it.
    fFileParsed = fFileParsed || result;
    return result;
}

bool TQuorXMLNeu::LoadFromStream(os::TStream& aStream, bool silent) {
    bool result = false;
    try {
        // Rewind first, so the whole stream is read wherever its position stood; assign depends on
        // this after writing its buffer.
        aStream.SetPosition(0);
        std::string bytes = ReadAllBytes(aStream);
        // An existing document is loaded into again and not replaced, unlike in LoadFromFileBytes.
        if (!FXMLDocument) PrepareDocument("UTF-16");
        try {
            FXMLDocument->LoadBytes(bytes);
        } catch (const platform::xml::ParseError& e) {
            throw EXmlIOError(ParseCause(e));
        }
        fFileParsed = true;
        result = true;
    } catch (const std::exception& e) {
        if (!silent) {
            // Rebuild before throwing too, so that no wrapper made before the attempt is handed
            // out afterwards.
            RecreateRegistry();
            throw EXmlIOError(TranslateText("Fehler beim Öffnen des XML-Streams.", 5, 48114) + ": " + e.what());
        }
        DebugLog("Error loading xml-stream.", kLogCategory);
        DebugLog(e.what(), kLogCategory);
    }
    RecreateRegistry();
    return result;
}

// A silent failure shows only in the false result and is not logged here. LoadFromFileBytes, which
// passes its mended text through this, then logs the error of the first parse.
bool TQuorXMLNeu::LoadXMLData(const std::string& aXML, bool ASilent) {
    if (!FXMLDocument) PrepareDocument("UTF-16");
    bool result = false;
    try {
        FXMLDocument->LoadText(aXML);
        fFileParsed = true;
        result = true;
    } catch (const platform::xml::ParseError& e) {
        if (!ASilent) {
            RecreateRegistry();
            throw EXmlIOError(TranslateText("Fehler beim Öffnen des XML-Strings.", 5, 48506) + ": " + ParseCause(e));
        }
    }
    RecreateRegistry();
    return result;
}

std::string TQuorXMLNeu::SerializedBytes(bool format) const { return FXMLDocument->SaveBytes(format); }

bool TQuorXMLNeu::SaveToFile(const std::string& aFileName, bool silent, bool formatXml) {
    // A name given here replaces the remembered one, so a later save with an empty name goes to
    // the same file.
    if (!aFileName.empty()) fFileName = aFileName;
    const std::string fileName = fFileName;
    // Without automatic indentation the whole text is formatted on request.
    bool indent = fDoPrettyPrint || formatXml;
    try {
        // Written beside and renamed over the file (the name resolved as the read resolved it),
        // readers of the old file need not wait; the backup copies turn only once the new file is
        // whole, so a failed save keeps every generation. Sharing conflicts are waited for.
        TSharedFileWrite how;
        if (fSaveToFileWithTmpAndBackup) how.Generations = StandardBackupGenerations;
        uint32_t code = 0;
        if (!WriteWholeSharedFile(fileName, SerializedBytes(indent), how, code)) {
            // TimeOutError takes no code but reads the last error, so the code of the failed write
            // has to be put there first.
            os::SetLastError(code);
            // A passing problem that outlasted the waits is a time-out; a lasting refusal (a
            // missing folder, a full disk, no right, a read-only medium, a refused name) says why.
            if (os::ErrorMayPass(code)) std::rethrow_exception(TimeOutError(fileName));
            // A code of 0 would describe success, so a general write fault is reported in its
            // place.
            throw Exception(os::PathErrorText(code ? code : os::ERROR_WRITE_FAULT, fileName));
        }
        return true;
    } catch (const std::exception& e) {
        if (!silent) {
            // The cause raised above travels on as part of this message, and the caller sees an
            // EXmlIOError.
            throw EXmlIOError(TranslateText("Fehler beim Speichern von #.", 5, 48507, fileName) + ": " + e.what());
        }
        DebugLog("Error saving " + fileName, kLogCategory);
        DebugLog(e.what(), kLogCategory);
        return false;
    }
}

void TQuorXMLNeu::SaveToStream(os::TStream& aStream) {
    std::string bytes = SerializedBytes(fDoPrettyPrint);
    aStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Copies by writing the source to memory and parsing it here, so the two objects share no nodes.
// Node pointers obtained from this object before are invalid afterwards, while its file name and
// print setting stay. The load is silent, so a failure raises nothing.
void TQuorXMLNeu::assign(TQuorXMLNeu& sourceXML) {
    os::TMemoryStream m;
    sourceXML.SaveToStream(m);
    LoadFromStream(m, true);
}

// The root name only serves the provisional document, since assign replaces the content. The copy
// has no file name, so its first SaveToFile must be given one. The print setting passed as true is
// overwritten by this object's own before the content is copied.
std::unique_ptr<TQuorXMLNeu> TQuorXMLNeu::clone() {
    std::string root;
    if (FXMLDocument) {
        if (IXMLNode r = FXMLDocument->DocumentElement()) root = r.Name();
    }
    auto copy = CreateNew("", root, Encoding(), true);
    copy->SetDoPrettyPrint(fDoPrettyPrint);
    copy->assign(*this);
    return copy;
}

// Drops the first line that contains a document type declaration, together with whatever else
// stands on that line. It returns true even when there is no such line; as a load error callback
// this tells EntityFixUp that another parse should be tried.
bool TQuorXMLNeu::XMLHandleDTDError(std::vector<std::string>& xmlText) {
    for (std::size_t i = 0; i < xmlText.size(); ++i) {
        if (xmlText[i].find("<!DOCTYPE") != std::string::npos) {
            xmlText.erase(xmlText.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return true;
}

// Gives the text as lines and completes an XML declaration that names no encoding: version="1.0"?>
// becomes version="1.0" encoding="UTF-16"?> when that is the document's encoding. Only the first
// declaration line is looked at.
std::vector<std::string> TQuorXMLNeu::XMLText() const {
    std::vector<std::string> lines = SplitLines(FXMLDocument->XmlText(fDoPrettyPrint));
    for (std::string& line : lines) {
        // Search in an upper-case copy, so the spelling of the declaration does not matter, but
        // insert into the line itself.
        std::string upper = xmltext::UpperAscii(line);
        if (upper.find("<?XML VERSION") == std::string::npos) continue;
        if (upper.find("ENCODING") == std::string::npos) {
            std::size_t p = line.find("?>");
            if (p != std::string::npos) line.insert(p, " encoding=\"" + Encoding() + "\"");
        }
        break;
    }
    return lines;
}

// Joins the lines with CR LF and loads them without silence, so a text that does not parse throws
// EXmlIOError. Without a document the call does nothing.
void TQuorXMLNeu::SetXMLText(const std::vector<std::string>& lines) {
    if (!FXMLDocument) return;
    LoadXMLData(JoinLines(lines), false);
}

}  // namespace quor
