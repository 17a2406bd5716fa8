/*
 * Turns XML skins into trees of controls. CMarkup takes text or a resource, bounds its size and
 * keeps a parsed document if that document has a root; CDialogBuilder then walks it and makes a
 * control for an element by looking up its tag as a class name. Control passes from Create to
 * Parse or CreateOne, which recurse through CreateChildren, while Include splices in another
 * markup where it is named. Failure travels up as null or false, the controls made so far are
 * deleted on the way, and the reason stays in m_sError. Outside control classes share one locked
 * table and must be registered before a skin that names them is built.
 */
#include "ui/UIMarkup.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>

#include "ui/UIList.h"
#include "ui/UIVirtualList.h"
#include "xml/TinyXmlText.h"

namespace DuiLib {

namespace {

// A null pointer gives an empty string, since TinyXML's Attribute() returns null for an attribute
// that is absent.
std::wstring W(const char* s) { return Utf8ToWide(s ? s : ""); }

// The table is made on first use and stays allocated until the process ends, so a lookup during
// static destruction still works. It is const once built and needs no lock, unlike Registered().
const std::map<std::wstring, std::function<CControlUI*()>>& Builtins() {
  static const auto* table = new std::map<std::wstring, std::function<CControlUI*()>>{
      {L"Control", [] { return new CControlUI; }},
      {L"Container", [] { return new CContainerUI; }},
      {L"VerticalLayout", [] { return new CVerticalLayoutUI; }},
      {L"HorizontalLayout", [] { return new CHorizontalLayoutUI; }},
      {L"TileLayout", [] { return new CTileLayoutUI; }},
      {L"TabLayout", [] { return new CTabLayoutUI; }},
      {L"Label", [] { return new CLabelUI; }},
      {L"Text", [] { return new CTextUI; }},
      {L"Button", [] { return new CButtonUI; }},
      {L"Option", [] { return new COptionUI; }},
      {L"CheckBox", [] { return new CCheckBoxUI; }},
      {L"Progress", [] { return new CProgressUI; }},
      {L"ButtonGif", [] { return new CButtonGifUI; }},
      {L"Edit", [] { return new CEditUI; }},
      {L"RichEdit", [] { return new CRichEditUI; }},
      {L"Combo", [] { return new CComboUI; }},
      {L"List", [] { return new CListUI; }},
      {L"VirtualList", [] { return new CVirtualListUI; }},
      {L"ListElement", [] { return new CListElementUI; }},
      {L"ListLabelElement", [] { return new CListLabelElementUI; }},
      {L"ListContainerElement", [] { return new CListContainerElementUI; }},
      {L"ScrollBar", [] { return new CScrollBarUI; }},
  };
  return *table;
}

// On failure *error holds the reason. An oversized resource is also cleared from *bytes, so a
// caller cannot go on with it by mistake; a size of exactly kMaxXmlBytes still passes.
bool ReadAll(const wchar_t* name, std::string* bytes, CDuiString* error) {
  if (!CPaintManagerUI::LoadResource(name, bytes)) {
    *error = CDuiString(L"skin resource not found: ") + name;
    return false;
  }
  if (bytes->size() > CMarkup::kMaxXmlBytes) {
    *error = CDuiString(L"skin resource too large: ") + name;
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace

// ----------------------------------------------------------------- markup --

CMarkup::CMarkup() = default;
CMarkup::~CMarkup() = default;

// The old document is dropped before anything else, so after a failed load IsValid() is false
// rather than true for the previous skin. Null text is read as empty text, which fails for want of
// a root element.
bool CMarkup::Load(const wchar_t* xmlText) {
  m_doc.reset();
  m_sError.Empty();
  std::string utf8 = WideToUtf8(xmlText ? xmlText : L"");
  // The limit counts UTF-8 bytes, not wide characters: a letter such as "é" takes two of them.
  if (utf8.size() > kMaxXmlBytes) {
    m_sError = L"XML too large";
    return false;
  }
  auto doc = std::make_unique<TiXmlDocument>();
  // Markup from text is held to the same depth as markup from a file.
  zavo_xml::ParseFileBytes(*doc, utf8, TIXML_ENCODING_UTF8);
  // Markup holding nothing but comments can parse without an error and still have no root.
  // Refusing it here means that a valid CMarkup has a root element for GetRoot to return.
  if (doc->Error() || !doc->RootElement()) {
    // The message must be formatted before the return, because ErrorDesc() belongs to doc and goes
    // with it. %hs marks it as a narrow string inside a wide format.
    m_sError.Format(L"XML error at line %d: %hs", doc->ErrorRow(), doc->ErrorDesc());
    return false;
  }
  m_doc = std::move(doc);
  return true;
}

// Works as Load does, but parses the resource's bytes as they are, without a detour through wide
// text, and puts the resource name into the message.
bool CMarkup::LoadFromFile(const wchar_t* resourceName) {
  m_doc.reset();
  m_sError.Empty();
  std::string bytes;
  if (!ReadAll(resourceName, &bytes, &m_sError)) return false;
  auto doc = std::make_unique<TiXmlDocument>();
  zavo_xml::ParseFileBytes(*doc, bytes, TIXML_ENCODING_UTF8);
  if (doc->Error() || !doc->RootElement()) {
    m_sError.Format(L"%s: XML error at line %d: %hs", resourceName, doc->ErrorRow(),
                    doc->ErrorDesc());
    return false;
  }
  m_doc = std::move(doc);
  return true;
}

bool CMarkup::IsValid() const { return m_doc != nullptr; }

// The element belongs to m_doc: the pointer is good until the next Load or LoadFromFile, or until
// this object is destroyed.
TiXmlElement* CMarkup::GetRoot() const { return m_doc ? m_doc->RootElement() : nullptr; }

// Copies a resource to disk and returns the path written, or an empty string on failure. For
// example "skin\img\a.png" with folder "/tmp/x" is written to "/tmp/x/a.png": the resource's own
// folders are dropped and the path uses forward slashes.
CDuiString CMarkup::SaveFileFromZip(const wchar_t* resourceName, const wchar_t* folder) {
  if (!resourceName || !folder || !*folder) return CDuiString();
  std::string bytes;
  if (!CPaintManagerUI::LoadResource(resourceName, &bytes)) return CDuiString();
  // Only the resource's file name is used, so a name with ".." cannot write
  // outside the folder.
  std::wstring name = resourceName;
  for (auto& ch : name)
    if (ch == L'\\') ch = L'/';
  size_t slash = name.rfind(L'/');
  if (slash != std::wstring::npos) name = name.substr(slash + 1);
  // A name that ends in a slash leaves nothing after the cut, and "." and ".." stand for
  // directories, so none of them can name the target.
  if (name.empty() || name == L"." || name == L"..") return CDuiString();
  std::wstring dir = folder;
  for (auto& ch : dir)
    if (ch == L'\\') ch = L'/';
  if (dir.back() != L'/') dir += L'/';
  std::string dirUtf8 = WideToUtf8(dir);
  // The result is not tested because mkdir also fails when the folder exists; a folder that could
  // not be made shows up when the temporary file fails to open. Just the last level is created, so
  // its parent must exist.
  mkdir(dirUtf8.c_str(), 0700);
  std::string target = dirUtf8 + WideToUtf8(name);
  // The temporary file lies beside the target, so the rename stays on one file system and replaces
  // an older file in one step. A reader of the target does not meet a half-written one.
  std::string temp = target + ".part";
  {
    // The inner block ends the stream's life, which flushes and closes the file before it is
    // renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return CDuiString();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      out.close();
      unlink(temp.c_str());
      return CDuiString();
    }
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return CDuiString();
  }
  return CDuiString(Utf8ToWide(target));
}

// An empty result can mean a failed read as well as an empty resource; the reason for a failure is
// dropped with the local error.
CDuiString CMarkup::LoadUTF8FileContent(const wchar_t* resourceName) {
  std::string bytes;
  CDuiString error;
  if (!ReadAll(resourceName, &bytes, &error)) return CDuiString();
  // A leading UTF-8 byte order mark would otherwise stay in the text as its first character. The
  // casts matter where char is signed: there the byte 0xEF is a negative number and would not
  // equal 0xEF.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    bytes.erase(0, 3);
  return CDuiString(Utf8ToWide(bytes));
}

// ---------------------------------------------------------------- builder --

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

// Added for the page host and Flash libraries: control classes supplied
// from outside the kit (see RegisterControlClass).
namespace {
// Guards the table returned by Registered(); hold it for reads as well as writes, because
// registration can run while another thread builds a skin.
std::mutex g_registeredLock;
std::map<std::wstring, CControlUI* (*)()>& Registered() {
  static auto* table = new std::map<std::wstring, CControlUI* (*)()>;
  return *table;
}
}  // namespace

// Registering a name again replaces the earlier function. A null name or function is ignored.
void CDialogBuilder::RegisterControlClass(const wchar_t* className, CControlUI* (*create)()) {
  if (!className || !create) return;
  std::lock_guard<std::mutex> lock(g_registeredLock);
  Registered()[className] = create;
}

bool CDialogBuilder::IsRegisteredClass(const wchar_t* className) {
  if (!className) return false;
  std::lock_guard<std::mutex> lock(g_registeredLock);
  return Registered().count(className) > 0;
}

// Answers from the names alone, without asking the table, so CreateOne can tell a library that was
// not registered from a misspelt tag.
bool CDialogBuilder::IsHostedClass(const wchar_t* className) {
  return className && (wcscmp(className, L"WebBrowser") == 0 || wcscmp(className, L"Flash") == 0);
}

// Registered classes are looked up before the built-in ones, so registering "Button" replaces the
// kit's own button in skins built afterwards. Null means the name is in neither table; otherwise
// the caller owns the new control.
CControlUI* CDialogBuilder::CreateBuiltinControl(const wchar_t* className) {
  if (!className) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registeredLock);
    auto reg = Registered().find(className);
    // The create function runs while the lock is held and std::mutex is not recursive, so that
    // function must not register classes or build a skin itself.
    if (reg != Registered().end()) return reg->second();
  }
  auto it = Builtins().find(className);
  return it == Builtins().end() ? nullptr : it->second();
}

bool CDialogBuilder::IsBuiltinClass(const wchar_t* className) {
  return className && Builtins().count(className) > 0;
}

// The lists mirror the attributes read by ApplyWindowResources, Include and the Window branch of
// Create; an attribute added there belongs here too. A null tag is looked up as an empty one and
// is not found.
bool CDialogBuilder::IsKnownResourceAttribute(const char* tag, const char* attribute) {
  static const std::map<std::string, std::set<std::string>> known = {
      {"Window",
       {"size", "sizebox", "caption", "roundcorner", "mininfo", "maxinfo", "shadowsize", "alpha",
        "bktrans", "defaultfontcolor", "disabledfontcolor", "linkfontcolor"}},
      {"Font", {"id", "name", "size", "bold", "underline", "italic", "default"}},
      {"Image", {"name", "mask"}},
      {"Default", {"name", "value"}},
      {"Include", {"source", "count"}},
  };
  auto it = known.find(tag ? tag : "");
  return it != known.end() && attribute && it->second.count(attribute) > 0;
}

// The levels above a failed control just pass the failure on, so the message from the innermost
// one survives. The line number counts within the markup the node came from, which for an included
// skin is the fragment.
void CDialogBuilder::Fail(const CDuiString& error, TiXmlElement* node) {
  m_sError = error;
  if (node)
    fprintf(stderr, "ui: %s (line %d)\n", WideToUtf8(m_sError.str()).c_str(), node->Row());
  else
    fprintf(stderr, "ui: %s\n", WideToUtf8(m_sError.str()).c_str());
}

CControlUI* CDialogBuilder::Create(const wchar_t* xml, const wchar_t* type,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  m_sError.Empty();
  // The first character decides: "<" means markup, anything else a resource name. Markup with a
  // space in front would therefore be looked up as a resource.
  bool ok = xml && xml[0] == L'<' ? m_xml.Load(xml) : m_xml.LoadFromFile(xml);
  if (!ok) {
    m_sError = m_xml.GetLastErrorMessage();
    fprintf(stderr, "ui: %s\n", WideToUtf8(m_sError.str()).c_str());
    return nullptr;
  }
  return Create(callback, manager, parent);
}

// Looks at direct children of the root and runs before any control of that markup is made. A
// Default written below the controls in the file therefore still applies to them.
void CDialogBuilder::ApplyWindowResources(TiXmlElement* root, CPaintManagerUI* manager) {
  if (!manager) return;
  for (TiXmlElement* node = root->FirstChildElement(); node; node = node->NextSiblingElement()) {
    std::string tag = node->Value();
    if (tag == "Font") {
      // QueryIntAttribute leaves the variable alone when the attribute is missing or not a number,
      // so these values are the defaults.
      int id = -1, size = 12;
      node->QueryIntAttribute("id", &id);
      node->QueryIntAttribute("size", &size);
      // Only the exact text "true" sets a flag; "1" or "TRUE" leaves it off.
      auto flag = [&](const char* n) {
        const char* v = node->Attribute(n);
        return v && strcmp(v, "true") == 0;
      };
      manager->AddFont(id, W(node->Attribute("name")).c_str(), size, flag("bold"),
                       flag("underline"), flag("italic"), flag("default"));
    } else if (tag == "Image") {
      const char* name = node->Attribute("name");
      const char* mask = node->Attribute("mask");
      if (name)
        manager->AddImage(W(name).c_str(), nullptr,
                          mask ? CRenderEngine::ParseColor(W(mask).c_str()) : 0);
    } else if (tag == "Default") {
      const char* name = node->Attribute("name");
      const char* value = node->Attribute("value");
      if (name && value) manager->AddDefaultAttributeList(W(name).c_str(), W(value).c_str());
    }
  }
}

// Builds from the markup already parsed, without changing it, so one parsed skin can yield several
// trees. The callback is kept in m_callback for CreateOne, deep in the recursion.
CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  m_callback = callback;
  TiXmlElement* root = m_xml.GetRoot();
  if (!root) {
    m_sError = L"no skin parsed";
    return nullptr;
  }
  if (strcmp(root->Value(), "Window") == 0) {
    // Without a manager the window settings have nowhere to go and are skipped, but the controls
    // are still built.
    if (manager) {
      ApplyWindowResources(root, manager);
      for (TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
        std::string n = a->Name();
        std::wstring v = W(a->Value());
        SIZE sz;
        RECT rc;
        // A value that does not parse fails its own test and matches none of the later names, so
        // the manager keeps its present setting.
        if (n == "size" && UiParseSize(v.c_str(), &sz))
          manager->SetInitSize(sz.cx, sz.cy);
        else if (n == "sizebox" && UiParseRect(v.c_str(), &rc))
          manager->SetSizeBox(rc);
        else if (n == "caption" && UiParseRect(v.c_str(), &rc))
          manager->SetCaptionRect(rc);
        else if (n == "roundcorner" && UiParseSize(v.c_str(), &sz))
          manager->SetRoundCorner(sz.cx, sz.cy);
        else if (n == "mininfo" && UiParseSize(v.c_str(), &sz))
          manager->SetMinInfo(sz.cx, sz.cy);
        else if (n == "maxinfo" && UiParseSize(v.c_str(), &sz))
          manager->SetMaxInfo(sz.cx, sz.cy);
        else if (n == "shadowsize")
          manager->SetShadowSize(UiToInt(v.c_str()));
        else if (n == "alpha")
          manager->SetTransparent(UiToInt(v.c_str()));
        else if (n == "bktrans")
          manager->SetBackgroundTransparent(UiParseBool(v.c_str()));
        else if (n == "defaultfontcolor")
          manager->SetDefaultFontColor(CRenderEngine::ParseColor(v.c_str()));
        else if (n == "disabledfontcolor")
          manager->SetDefaultDisabledColor(CRenderEngine::ParseColor(v.c_str()));
        else if (n == "linkfontcolor")
          manager->SetDefaultLinkFontColor(CRenderEngine::ParseColor(v.c_str()));
      }
    }
    return Parse(root, parent, manager);
  }
  // A skin without a Window element is one control tree.
  CControlUI* control = CreateOne(root, manager);
  if (control && parent) {
    // GetInterface returns void*, so the cast must name the very type behind the string:
    // CContainerUI answers "IContainer" with a pointer converted to IContainerUI, which need not
    // equal the object's own address.
    auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
    if (container) container->Add(control);
  }
  return control;
}

// Appends the fragment's controls to *out, among those of the including container. On failure the
// ones already appended stay there, and the caller, CreateChildren, deletes them.
bool CDialogBuilder::Include(TiXmlElement* node, CPaintManagerUI* manager, int depth,
                             std::vector<CControlUI*>* out) {
  const char* source = node->Attribute("source");
  if (!source || !*source) {
    Fail(L"Include without source", node);
    return false;
  }
  // Depth grows with nested includes, not with nested elements, so a deep control tree is not
  // affected. A skin that includes itself ends here instead of recursing until the stack is gone.
  if (depth >= kMaxIncludeDepth) {
    Fail(CDuiString(L"Include nested too deep (a cycle?): ") + W(source).c_str(), node);
    return false;
  }
  int count = 1;
  node->QueryIntAttribute("count", &count);
  CMarkup fragment;
  if (!fragment.LoadFromFile(W(source).c_str())) {
    Fail(CDuiString(L"included skin ") + W(source).c_str() + L" failed: " +
             fragment.GetLastErrorMessage().GetData(),
         node);
    return false;
  }
  TiXmlElement* root = fragment.GetRoot();
  // A fragment is either a Window (its resources apply to this window, its
  // controls join the including container) or one control tree.
  for (int i = 0; i < std::max(count, 0); ++i) {
    if (strcmp(root->Value(), "Window") == 0) {
      if (i == 0) ApplyWindowResources(root, manager);
      if (!CreateChildren(root, manager, depth + 1, out)) return false;
    } else {
      CControlUI* control = CreateOne(root, manager, depth + 1);
      if (!control) return false;
      out->push_back(control);
    }
  }
  return true;
}

// Note that *out may already hold the caller's controls. If it came with two, three were added and
// the next one fails, entries 2 to 4 are deleted and *out is back at two, which remain the
// caller's to free.
bool CDialogBuilder::CreateChildren(TiXmlElement* parentNode, CPaintManagerUI* manager, int depth,
                                    std::vector<CControlUI*>* out) {
  const size_t start = out->size();
  auto fail = [&]() {
    for (size_t i = start; i < out->size(); ++i) delete (*out)[i];
    out->resize(start);
    return false;
  };
  for (TiXmlElement* node = parentNode->FirstChildElement(); node;
       node = node->NextSiblingElement()) {
    std::string tag = node->Value();
    // Resource elements are passed over at every level, while ApplyWindowResources picks up just
    // those directly under a Window root.
    if (tag == "Font" || tag == "Image" || tag == "Default") continue;
    if (tag == "Include") {
      if (!Include(node, manager, depth, out)) return fail();
      continue;
    }
    CControlUI* control = CreateOne(node, manager, depth);
    if (!control) return fail();
    out->push_back(control);
  }
  return true;
}

// With a parent, the controls are added to it and the first is returned; without one, the first
// becomes the root and the caller owns it. Null can also mean a Window without controls, in which
// case m_sError is not written.
CControlUI* CDialogBuilder::Parse(TiXmlElement* parentNode, CControlUI* parent,
                                  CPaintManagerUI* manager) {
  std::vector<CControlUI*> controls;
  if (!CreateChildren(parentNode, manager, 0, &controls)) return nullptr;
  if (controls.empty()) return nullptr;
  if (!parent) {
    // A window has one root control.
    for (size_t i = 1; i < controls.size(); ++i) delete controls[i];
    return controls.front();
  }
  auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
  if (!container) {
    m_sError = CDuiString(L"control cannot hold children: ") + parent->GetClass();
    // Nobody has taken the controls over yet, so they must be freed here.
    for (CControlUI* c : controls) delete c;
    return nullptr;
  }
  for (CControlUI* c : controls) container->Add(c);
  return controls.front();
}

// Makes the control, then its children, then sets its attributes. A failure at any step frees what
// this call made; CreateChildren has by then freed the children it had built.
CControlUI* CDialogBuilder::CreateOne(TiXmlElement* node, CPaintManagerUI* manager, int depth) {
  std::wstring className = W(node->Value());
  CControlUI* control = CreateBuiltinControl(className.c_str());
  // The callback is asked about names neither table knows, so it can add classes but not replace
  // built-in ones.
  if (!control && m_callback) control = m_callback->CreateControl(className.c_str());
  if (!control) {
    if (IsHostedClass(className.c_str()))
      Fail(CDuiString(L"control class ") + className.c_str() +
               L" is not registered: link its library and call its Register function "
               L"(CWebBrowserUI::RegisterTag, CFlashUI::RegisterTag) before building the skin",
           node);
    else
      Fail(CDuiString(L"unknown control class: ") + className.c_str(), node);
    return nullptr;
  }
  std::vector<CControlUI*> children;
  if (!CreateChildren(node, manager, depth, &children)) {
    delete control;
    return nullptr;
  }
  // Being a container is demanded when there is something to hold, so a Label without child
  // elements passes.
  if (!children.empty()) {
    auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
    if (!container) {
      Fail(CDuiString(L"control cannot hold children: ") + className.c_str(), node);
      for (CControlUI* c : children) delete c;
      delete control;
      return nullptr;
    }
    for (CControlUI* c : children) container->Add(c);
  }
  // Defaults come before the element's own attributes so that the element wins: a default height
  // of 30 and height="20" on the tag end at 20. Both come after the children, since some
  // attributes need them: a TabLayout's selectedid selects a page that must already be there.
  if (manager) {
    const wchar_t* defaults = manager->GetDefaultAttributeList(className.c_str());
    if (defaults) control->ApplyAttributeList(defaults);
  }
  for (TiXmlAttribute* a = node->FirstAttribute(); a; a = a->Next())
    control->SetAttribute(W(a->Name()).c_str(), W(a->Value()).c_str());
  return control;
}

}  // namespace DuiLib
