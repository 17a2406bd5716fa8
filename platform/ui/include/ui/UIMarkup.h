// Skins: XML parsing (TinyXML) and the builder that turns a skin into a
// control tree.
#pragma once

#include <vector>

#include "ui/UIContainer.h"

#include <memory>

class TiXmlDocument;
class TiXmlElement;

namespace DuiLib {

class CMarkup {
 public:
  CMarkup();
  ~CMarkup();
  // Parses XML text or a skin resource; false (with an error text) when the
  // XML is bad or larger than kMaxXmlBytes.
  bool Load(const wchar_t* xmlText);
  bool LoadFromFile(const wchar_t* resourceName);
  bool IsValid() const;
  CDuiString GetLastErrorMessage() const { return m_sError; }
  TiXmlElement* GetRoot() const;

  // Writes a resource of the skin archive into a folder and returns the
  // file written (empty when the resource is missing or cannot be written).
  static CDuiString SaveFileFromZip(const wchar_t* resourceName, const wchar_t* folder);
  // Reads a UTF-8 text resource of the skin as wide text.
  static CDuiString LoadUTF8FileContent(const wchar_t* resourceName);

  static constexpr size_t kMaxXmlBytes = 4u * 1024u * 1024u;

 private:
  std::unique_ptr<TiXmlDocument> m_doc;
  CDuiString m_sError;
};

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const wchar_t* className) = 0;
};

class CDialogBuilder {
 public:
  CDialogBuilder();
  ~CDialogBuilder();
  // Builds from a skin resource name or from XML text (starting with '<').
  // A skin that does not parse, or names a class that neither the kit nor
  // the callback knows, gives null and an error text.
  CControlUI* Create(const wchar_t* xml, const wchar_t* type = nullptr,
                     IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);
  // Builds again from the skin parsed by the last Create (list rows, tiles).
  CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);
  CMarkup* GetMarkup() { return &m_xml; }
  CDuiString GetLastErrorMessage() const { return m_sError; }

  // The kit's own control for a class name, or null.
  static CControlUI* CreateBuiltinControl(const wchar_t* className);
  static bool IsBuiltinClass(const wchar_t* className);
  // Added for the page host and Flash libraries: lets a library outside the
  // kit supply the control for a class name (it wins over the kit's own
  // entry of that name). Call before building skins.
  static void RegisterControlClass(const wchar_t* className, CControlUI* (*create)());
  static bool IsRegisteredClass(const wchar_t* className);
  // Tags whose control lives in a library outside the kit ("WebBrowser",
  // "Flash"): a skin naming one fails to build until that library has
  // registered it, so it never silently becomes a plain container.
  static bool IsHostedClass(const wchar_t* className);
  // Whether the builder reads an attribute on a tag that is not a control
  // ("Window", "Font", "Image", "Default", "Include"); the skin build step
  // refuses the others.
  static bool IsKnownResourceAttribute(const char* tag, const char* attribute);

  // <Include source="file.xml" count="n"/> nests deeper than this: error.
  static const int kMaxIncludeDepth = 16;

 private:
  CControlUI* Parse(TiXmlElement* parentNode, CControlUI* parent, CPaintManagerUI* manager);
  CControlUI* CreateOne(TiXmlElement* node, CPaintManagerUI* manager, int depth = 0);
  // Builds the controls below a node, expanding <Include>; false on error
  // (what was built is freed).
  bool CreateChildren(TiXmlElement* parentNode, CPaintManagerUI* manager, int depth,
                      std::vector<CControlUI*>* out);
  bool Include(TiXmlElement* node, CPaintManagerUI* manager, int depth,
               std::vector<CControlUI*>* out);
  void ApplyWindowResources(TiXmlElement* windowNode, CPaintManagerUI* manager);
  void Fail(const CDuiString& error, TiXmlElement* node);

  CMarkup m_xml;
  IDialogBuilderCallback* m_callback = nullptr;
  CDuiString m_sError;
};

}  // namespace DuiLib
