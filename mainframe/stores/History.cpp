/*
 * Keeps the viewed rooms in one XML document that is loaded from disk, changed in memory and saved
 * again within a single call, so that only the path lives between calls. Adding a room first drops
 * its old element and then appends the new one, which makes the order in the file the order of the
 * visits. Loading walks the file from the top and turns the result round. When the constructor
 * gets no path, the later calls give up.
 */
#include "stores/History.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <sstream>

#include "xml/TinyXmlText.h"

#include "stores/Settings.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

namespace mainframe {

namespace {

// The order is part of the file format: Load reads the children by position and Remove takes the
// first child as the room id, so neither looks at these names.
const char* const kChildNames[8] = {"roomid", "roomname", "roomimage", "url",
                                    "name",   "userid",   "livestate", "date"};

std::string Utf8(const std::wstring& text) { return Util::StringEncoding::unicodeToUtf8(text); }
std::wstring Wide(const char* text) {
  return text ? Util::StringEncoding::utf8ToUnicode(text) : std::wstring();
}

// InsertEndChild stores a copy, so the text has to be in the child before the child goes into the
// parent.
void AppendChild(TiXmlElement* parent, const char* name, const std::string& text) {
  TiXmlElement child(name);
  child.InsertEndChild(TiXmlText(text.c_str()));
  parent->InsertEndChild(child);
}

// The file through the bounded entry; false when it cannot be read or is
// not XML with a root.
bool LoadDocument(const std::string& path, TiXmlDocument& doc) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  zavo_xml::ParseFileBytes(doc, bytes, TIXML_ENCODING_UTF8);
  // A newly created file holds just its two mark bytes and has no root, so it counts as not
  // loadable here.
  return !doc.Error() && doc.RootElement() != nullptr;
}

void NewDocument(TiXmlDocument& doc) {
  doc.Clear();
  doc.InsertEndChild(TiXmlDeclaration("1.0", "utf-8", ""));
  doc.InsertEndChild(TiXmlElement("Historys"));
}

}  // namespace

std::wstring GetViewHistoryFilePath() {
  const std::wstring folder = Util::FilePathUtil::GetViewHistoryPath();
  if (folder.empty()) return std::wstring();
  if (!Util::WinFile::IsDirectoryExists(folder) && !Util::WinFile::CreateDirectoryUtil(folder)) {
    return std::wstring();
  }
  const std::wstring path = folder + L"viewHistory.xml";
  // CreateUnicodeMarkFile writes over the first two bytes of a file that exists, so without this
  // test it would damage a saved history.
  if (!Util::WinFile::FileExists(path)) CreateUnicodeMarkFile(path);
  return path;
}

CHistory::CHistory() {
  const std::wstring path = GetViewHistoryFilePath();
  if (!path.empty()) m_path = Util::StringEncoding::unicodeToMbcs(path);
}

bool CHistory::Load(std::list<ViewHistoryEntry>& list) const {
  TiXmlDocument doc;
  if (!LoadDocument(m_path, doc)) return false;
  TiXmlElement* root = doc.RootElement();
  // Collected apart because reversing the caller's list would also turn round what it already
  // holds: with A, B, C in the file, a list holding X ends as X, C, B, A.
  std::list<ViewHistoryEntry> read;
  for (TiXmlElement* e = root->FirstChildElement("HistoryElement"); e;
       e = e->NextSiblingElement("HistoryElement")) {
    const char* texts[8] = {};
    int count = 0;
    for (TiXmlElement* c = e->FirstChildElement(); c && count < 8; c = c->NextSiblingElement()) {
      texts[count++] = c->GetText();
    }
    if (count < 8) continue;  // also an element without children
    ViewHistoryEntry entry;
    entry.roomid = Wide(texts[0]);
    entry.roomname = Wide(texts[1]);
    entry.roomimage = Wide(texts[2]);
    entry.url = Wide(texts[3]);
    entry.name = Wide(texts[4]);
    entry.userid = Wide(texts[5]);
    entry.livestate = Wide(texts[6]);
    entry.date = texts[7] ? std::strtoll(texts[7], nullptr, 10) : 0;
    read.push_back(entry);
  }
  read.reverse();
  list.splice(list.end(), read);
  return true;
}

void CHistory::Add(const ViewHistoryEntry& entry) {
  if (m_path.empty()) return;
  // This has to come before the load below, since Remove saves its own copy of the document; a
  // copy loaded earlier would bring the old element back.
  Remove(entry.roomid);
  TiXmlDocument doc;
  if (!LoadDocument(m_path, doc)) {
    // A fresh or damaged file starts over; the visit is still recorded.
    NewDocument(doc);
  }
  TiXmlElement element("HistoryElement");
  char date[32];
  std::snprintf(date, sizeof date, "%lld", static_cast<long long>(entry.date));
  AppendChild(&element, kChildNames[0], Utf8(entry.roomid));
  AppendChild(&element, kChildNames[1], Utf8(entry.roomname));
  AppendChild(&element, kChildNames[2], Utf8(entry.roomimage));
  AppendChild(&element, kChildNames[3], Utf8(entry.url));
  AppendChild(&element, kChildNames[4], Utf8(entry.name));
  AppendChild(&element, kChildNames[5], Utf8(entry.userid));
  AppendChild(&element, kChildNames[6], Utf8(entry.livestate));
  AppendChild(&element, kChildNames[7], date);
  doc.RootElement()->InsertEndChild(element);
  doc.SaveFile(m_path.c_str());
}

bool CHistory::Remove(const std::wstring& roomid) {
  TiXmlDocument doc;
  if (!LoadDocument(m_path, doc)) return false;
  TiXmlElement* root = doc.RootElement();
  const std::string wanted = Utf8(roomid);
  for (TiXmlElement* e = root->FirstChildElement("HistoryElement"); e;
       e = e->NextSiblingElement("HistoryElement")) {
    TiXmlElement* first = e->FirstChildElement();
    if (!first) continue;
    const char* text = first->GetText();
    if ((text ? std::string(text) : std::string()) == wanted) {
      root->RemoveChild(e);
      // RemoveChild deletes the element, so the loop must not go on to ask it for its sibling.
      break;
    }
  }
  doc.SaveFile(m_path.c_str());
  return true;
}

}  // namespace mainframe
