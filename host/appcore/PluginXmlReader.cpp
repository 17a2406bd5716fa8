/*
 * Reads the plug-in list from an XML file into PluginItem records and passes on the log settings
 * found with them. Load checks the file, the XML, the "appplugin" element, the version and the
 * library names in turn; the first failure goes through Fail, which empties m_items and keeps the
 * reason in m_error. Entries gather in m_items and reach the caller's vector only when the whole
 * file was accepted.
 */
#include "PluginXmlReader.h"

#include <cstdlib>
#include <cwctype>

#include <tinyxml.h>

#include "FileText.h"
#include "xml/TinyXmlText.h"

namespace IAPP_interface {

namespace {

std::wstring AttrW(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? file_text::AnsiToWide(v) : std::wstring();
}

bool HasText(const char* v) { return v != nullptr && v[0] != '\0'; }

void ApplyLogSwitches(ILogConfig* config, const TiXmlElement* e) {
  if (config == nullptr) return;
  const char* log = e->Attribute("log");
  const char* key = e->Attribute("logkey");
  // Logging is only ever switched on here: a "log" value of "0" or "yes", both 0 to atoi, changes
  // nothing. Without a "loglevel" the level is 7.
  if (!HasText(log) || std::atoi(log) == 0 || !HasText(key)) return;
  const char* level = e->Attribute("loglevel");
  config->SetLogConfig(file_text::AnsiToWide(key), true, HasText(level) ? std::atoi(level) : 7);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Accepts a bare file name only: "a.dll" passes, "../a.dll" fails on the slash and "c:a.dll" on
// the colon. An empty name passes too.
bool IsPlainLibraryName(const std::wstring& name) {
  if (name == L"." || name == L"..") return false;
  return name.find_first_of(L"/\\:") == std::wstring::npos;
}

CPluginXmlReader::CPluginXmlReader(IAppCore* core) : m_core(core) {
  void* config = nullptr;
  // The component is optional, since ApplyLogSwitches does nothing when given a null config.
  if (m_core != nullptr && m_core->QueryComponent(L"ILogConfig", &config) == 0) {
    m_logConfig = static_cast<ILogConfig*>(config);
  }
}

bool CPluginXmlReader::Fail(const std::string& why) {
  m_items.clear();
  m_error = why;
  return false;
}

bool CPluginXmlReader::Load(const std::wstring& path, std::vector<PluginItem>& items,
                            const std::wstring& requiredVersion) {
  m_error.clear();
  if (path.empty()) return Fail("has no path");
  // From here on a failure leaves the caller's list empty; an empty path leaves it as it was.
  items.clear();
  m_items.clear();

  std::string bytes;
  std::string why;
  if (!file_text::ReadWholeFile(path, kMaxFileBytes, &bytes, &why))
    return Fail("cannot be read: " + why);
  TiXmlDocument doc;
  zavo_xml::ParseFileBytes(doc, bytes, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) {
    return Fail("is not valid XML (line " + std::to_string(doc.ErrorRow()) + ": " +
                (doc.ErrorDesc() ? doc.ErrorDesc() : "unknown error") + ")");
  }

  const TiXmlElement* root = doc.FirstChildElement();
  if (root == nullptr) return Fail("has no root element");
  const TiXmlElement* appplugin = root->FirstChildElement("appplugin");
  if (appplugin == nullptr) return Fail("has no \"appplugin\" element");
  const std::wstring version = AttrW(appplugin, "version");
  // An empty requiredVersion accepts any version. Otherwise case is ignored, so "2.0B" matches
  // "2.0b".
  if (!requiredVersion.empty()) {
    if (appplugin->Attribute("version") == nullptr || !EqualNoCase(version, requiredVersion))
      return Fail("is not of the required version");
  }
  const TiXmlElement* first = appplugin->FirstChildElement("item");
  if (first == nullptr) return Fail("names no plug-in (no \"item\" element)");

  // From the first "item" on, every following sibling element counts as an
  // item, whatever its name.
  for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
    // The position in the error message counts from 1: with two items accepted, the refused one is
    // item 3.
    PluginItem item;
    item.version = version;
    item.type = AttrW(e, "type");
    item.name = AttrW(e, "name");
    // GetText returns null when the element's first child is not text; the file name is then
    // empty.
    const char* text = e->GetText();
    item.file = text ? file_text::AnsiToWide(text) : std::wstring();
    // The name is not repeated: it may be anything, and the line must stay one line.
    if (!IsPlainLibraryName(item.file))
      return Fail("names a library outside the program folder (item " +
                  std::to_string(m_items.size() + 1) + ")");
    ApplyLogSwitches(m_logConfig, e);
    m_items.push_back(item);
  }

  if (const TiXmlElement* base = root->FirstChildElement("basemodule")) {
    for (const TiXmlElement* e = base->FirstChildElement("item"); e != nullptr;
         e = e->NextSiblingElement()) {
      // Elements under "basemodule" only set log switches and do not enter the list.
      ApplyLogSwitches(m_logConfig, e);
    }
  }

  items = m_items;
  return true;
}

}  // namespace IAPP_interface
