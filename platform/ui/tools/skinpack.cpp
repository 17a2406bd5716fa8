// Build step: checks every skin XML under a folder (it must parse, and every
// class it names must be the kit's own or one of the custom classes listed on
// the command line), then packs the whole folder into a zip archive.
//
//   zavo_skinpack <skins folder> <archive> [custom class names...]
#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "UIlib.h"

namespace {

void ListFiles(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == "CMakeLists.txt" || name[0] == '.') continue;
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + childRel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ListFiles(root, childRel, out);
    else if (S_ISREG(st.st_mode)) out->push_back(childRel);
  }
  closedir(d);
}

// Controls that stand in for classes checked by name only: their
// attributes are theirs to know.
std::set<const DuiLib::CControlUI*> g_standIns;
std::string g_currentSkin;
std::set<std::string> g_warned;

class CCheckCallback : public DuiLib::IDialogBuilderCallback {
 public:
  explicit CCheckCallback(const std::set<std::wstring>& custom) : m_custom(custom) {}
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override {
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
};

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
  for (int i = 3; i < argc; ++i) custom.insert(DuiLib::Utf8ToWide(argv[i]));

  std::vector<std::string> files;
  ListFiles(root, "", &files);
  std::sort(files.begin(), files.end());

  DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::Utf8ToWide(root).c_str());
  int failures = 0;
  CCheckCallback callback(custom);
  for (const auto& f : files) {
    if (!EndsWith(f, ".xml")) continue;
    DuiLib::CDialogBuilder builder;
    DuiLib::CPaintManagerUI manager;
    DuiLib::CControlUI* rootControl =
        builder.Create(DuiLib::Utf8ToWide(f).c_str(), nullptr, &callback, &manager);
    if (!rootControl) {
      fprintf(stderr, "skin check: %s: %s\n", f.c_str(), DuiLib::WideToUtf8(builder.GetLastErrorMessage().str()).c_str());
      ++failures;
      continue;
    }
    delete rootControl;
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
