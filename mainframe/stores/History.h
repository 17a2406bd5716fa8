// The viewing history "viewHistory.xml": one element per room entered,
// oldest first in the file, newest first when loaded. UI thread only; the
// file is read and written whole on every call.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace mainframe {

struct ViewHistoryEntry {
  int32_t marker = 1;
  int64_t date = 0;  // seconds since 1970
  std::wstring roomname;
  std::wstring roomid;
  std::wstring url;
  std::wstring roomimage;
  std::wstring name;
  std::wstring userid;
  std::wstring livestate = L"0";
};

// The file's path (created with the UTF-16LE mark when missing); empty when
// the folder cannot be made.
std::wstring GetViewHistoryFilePath();

class CHistory {
 public:
  CHistory();
  // Appends the entries, newest first; false when the file is not XML.
  bool Load(std::list<ViewHistoryEntry>& list) const;
  // Moves the room to the end of the file (newest). A file that does not
  // load is replaced by a fresh document that holds this entry.
  void Add(const ViewHistoryEntry& entry);
  // Removes the first element of that room; false when the file is not XML.
  bool Remove(const std::wstring& roomid);

  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;  // system code page
};

}  // namespace mainframe
