// Build step: checks every skin XML under a folder (it must parse, every
// class it names must be the kit's own or one of the custom classes listed on
// the command line, every <Include> must resolve, every picture it names
// must be in the folder, and every attribute must be one its control or tag
// knows), then packs the whole folder into a zip archive. An attribute
// nobody reads would silently change nothing, so it fails the build.
//
//   zavo_skinpack <skins folder> <archive> [--skip=<sub folder>...] [custom class...]
//
// A skipped sub folder (a program's own skin, packed on its own) is neither
// checked nor packed. A custom class is a name ("List2dCtrl": checked by
// name only, its attributes are its own) or a name and the kit class it
// derives from without attributes of its own ("TileLayoutEx=TileLayout":
// checked as that class). The pictures' SVG sources are not packed.
#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "UIlib.h"

namespace {

std::set<std::string> g_skipped;

// The pictures' SVG sources, their list and their hashes stay in the source
// tree: the archive carries only what the client reads.
bool IsPictureSource(const std::string& name) {
  return name == "pictures.list" || name == "pictures.sums" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0);
}

void ListFiles(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == "CMakeLists.txt" || name[0] == '.') continue;
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    if (g_skipped.count(childRel)) continue;
    if (IsPictureSource(name)) continue;
    struct stat st;
    if (lstat((root + "/" + childRel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(root, childRel, out);
    else if (S_ISREG(st.st_mode))
      out->push_back(childRel);
  }
  closedir(d);
}

// Controls that stand in for classes checked by name only: their
// attributes are theirs to know.
std::set<const DuiLib::CControlUI*> g_standIns;
std::string g_currentSkin;
std::set<std::string> g_unknown;  // this skin's unknown attributes, reported once each

class CCheckCallback : public DuiLib::IDialogBuilderCallback {
 public:
  CCheckCallback(const std::set<std::wstring>& custom,
                 const std::map<std::wstring, std::wstring>& based)
      : m_custom(custom), m_based(based) {}
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override {
    auto base = m_based.find(className);
    if (base != m_based.end())
      return DuiLib::CDialogBuilder::CreateBuiltinControl(base->second.c_str());
    // Custom classes are checked by name only: any container can stand in.
    // So are the tags of the page host and Flash libraries, not linked here.
    if (m_custom.count(className) || DuiLib::CDialogBuilder::IsHostedClass(className)) {
      auto* c = new DuiLib::CContainerUI();
      g_standIns.insert(c);
      return c;
    }
    return nullptr;
  }

 private:
  const std::set<std::wstring>& m_custom;
  const std::map<std::wstring, std::wstring>& m_based;
};

void RecordUnknownAttribute(DuiLib::CControlUI* control, const wchar_t* name, const wchar_t*) {
  if (g_standIns.count(control)) return;
  std::string line = g_currentSkin + ": " + DuiLib::WideToUtf8(control->GetClass()) +
                     " has no attribute '" + DuiLib::WideToUtf8(name ? name : L"") + "'";
  if (g_unknown.insert(line).second) fprintf(stderr, "skin check: %s\n", line.c_str());
}

// Attributes of the tags that are not controls (the window and its fonts,
// pictures, defaults, and includes anywhere).
void UnknownResourceAttributes(TiXmlElement* node, bool top) {
  for (; node; node = node->NextSiblingElement()) {
    const char* tag = node->Value();
    const bool resource = strcmp(tag, "Include") == 0 || (top && strcmp(tag, "Window") == 0);
    const bool windowChild =
        strcmp(tag, "Font") == 0 || strcmp(tag, "Image") == 0 || strcmp(tag, "Default") == 0;
    if (resource || windowChild) {
      for (TiXmlAttribute* a = node->FirstAttribute(); a; a = a->Next()) {
        if (DuiLib::CDialogBuilder::IsKnownResourceAttribute(tag, a->Name())) continue;
        std::string line = g_currentSkin + ": " + tag + " has no attribute '" + a->Name() + "'";
        if (g_unknown.insert(line).second) fprintf(stderr, "skin check: %s\n", line.c_str());
      }
    }
    if (!windowChild) UnknownResourceAttributes(node->FirstChildElement(), false);
  }
}

bool IsPictureAttribute(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return (n.size() > 5 && n.compare(n.size() - 5, 5, "image") == 0) || n == "normalgiffile";
}

// The file a picture attribute names: "a/b.png" or "file='a/b.png' source=...".
std::string PictureFile(const std::string& value) {
  size_t at = value.find("file='");
  if (at != std::string::npos) {
    size_t end = value.find('\'', at + 6);
    return end == std::string::npos ? std::string() : value.substr(at + 6, end - at - 6);
  }
  if (value.find('=') != std::string::npos) return std::string();
  return value;
}

// Every picture a skin names must be in the folder; returns the missing ones.
void MissingPictures(TiXmlElement* node, const std::string& root,
                     std::vector<std::string>* missing) {
  for (; node; node = node->NextSiblingElement()) {
    const bool imageTag = strcmp(node->Value(), "Image") == 0;
    for (TiXmlAttribute* a = node->FirstAttribute(); a; a = a->Next()) {
      if (!(imageTag && strcmp(a->Name(), "name") == 0) && !IsPictureAttribute(a->Name())) continue;
      std::string file = PictureFile(a->Value());
      if (file.empty()) continue;
      for (auto& ch : file)
        if (ch == '\\') ch = '/';
      struct stat st;
      if (stat((root + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        missing->push_back(file);
    }
    MissingPictures(node->FirstChildElement(), root, missing);
  }
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n) return false;
  return std::equal(s.end() - n, s.end(), suffix, [](char a, char b) { return tolower(a) == b; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <skins folder> <archive> [custom classes...]\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  std::string archive = argv[2];
  std::set<std::wstring> custom;
  std::map<std::wstring, std::wstring> based;
  for (int i = 3; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    if (strncmp(argv[i], "--skip=", 7) == 0) {
      g_skipped.insert(argv[i] + 7);
    } else if (eq) {
      const std::wstring base = DuiLib::Utf8ToWide(eq + 1);
      if (!DuiLib::CDialogBuilder::IsBuiltinClass(base.c_str())) {
        fprintf(stderr, "skin check: %s: %s is no class of the kit\n", argv[i], eq + 1);
        return 2;
      }
      based[DuiLib::Utf8ToWide(std::string(argv[i], static_cast<size_t>(eq - argv[i])))] = base;
    } else {
      custom.insert(DuiLib::Utf8ToWide(argv[i]));
    }
  }

  std::vector<std::string> files;
  ListFiles(root, "", &files);
  std::sort(files.begin(), files.end());

  DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::Utf8ToWide(root).c_str());
  DuiLib::CControlUI::SetUnknownAttributeHandler(&RecordUnknownAttribute);
  int failures = 0;
  CCheckCallback callback(custom, based);
  for (const auto& f : files) {
    if (!EndsWith(f, ".xml")) continue;
    g_currentSkin = f;
    g_unknown.clear();
    DuiLib::CDialogBuilder builder;
    DuiLib::CPaintManagerUI manager;
    DuiLib::CControlUI* rootControl =
        builder.Create(DuiLib::Utf8ToWide(f).c_str(), nullptr, &callback, &manager);
    if (!rootControl) {
      fprintf(stderr, "skin check: %s: %s\n", f.c_str(),
              DuiLib::WideToUtf8(builder.GetLastErrorMessage().str()).c_str());
      ++failures;
      continue;
    }
    std::vector<std::string> missing;
    MissingPictures(builder.GetMarkup()->GetRoot(), root, &missing);
    for (const auto& m : missing)
      fprintf(stderr, "skin check: %s: picture not found: %s\n", f.c_str(), m.c_str());
    UnknownResourceAttributes(builder.GetMarkup()->GetRoot(), true);
    if (!missing.empty() || !g_unknown.empty()) ++failures;
    delete rootControl;
    g_standIns.clear();
  }
  if (failures) {
    fprintf(stderr, "skin check: %d skin(s) failed\n", failures);
    return 1;
  }

  std::string temp = archive + ".tmp";
  remove(temp.c_str());
  if (files.empty()) {
    // An archive without entries: just the end-of-directory record.
    static const unsigned char kEmpty[22] = {0x50, 0x4b, 0x05, 0x06};
    std::ofstream out(temp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kEmpty), sizeof(kEmpty));
    if (!out) return 1;
  } else {
    int err = 0;
    zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
      fprintf(stderr, "skin pack: cannot create %s\n", temp.c_str());
      return 1;
    }
    for (const auto& f : files) {
      zip_source_t* src = zip_source_file(z, (root + "/" + f).c_str(), 0, -1);
      if (!src || zip_file_add(z, f.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        if (src) zip_source_free(src);
        fprintf(stderr, "skin pack: cannot add %s: %s\n", f.c_str(), zip_strerror(z));
        zip_discard(z);
        return 1;
      }
    }
    if (zip_close(z) != 0) {
      fprintf(stderr, "skin pack: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (rename(temp.c_str(), archive.c_str()) != 0) {
    fprintf(stderr, "skin pack: cannot move %s into place\n", archive.c_str());
    return 1;
  }
  printf("skin pack: %zu file(s) into %s\n", files.size(), archive.c_str());
  return 0;
}
