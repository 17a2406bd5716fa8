/*
 * Finds out whether the server offers a newer version, fetches and verifies its package, runs it
 * and watches the running client. HasNewVersion must come first, since it stores the address, size
 * and digest that downloading and installing depend on. FetchPackage loads into a temporary file
 * and renames it once it matches; Setup checks the stored file again before running it. Meanwhile
 * a monitor thread ends the updater when the client exits, unless StopMonitor was called. m_lock
 * guards what threads share: the window handle, the current downloader, the monitor thread and its
 * stop event.
 */
#include "Update.h"

#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <shlobj.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "basetool/CodePage.h"
#include "basetool/HttpRequest.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"

using basetool::CMisc;
using basetool::kUninstallKey;
using basetool::LOG_ERROR;
using basetool::LOG_INFO;

const wchar_t kUpdateFailedCheck[] = L"更新包校验失败";
const wchar_t kUpdateFailedStart[] = L"安装程序未能启动";

namespace {

// Hashes from the current position of fd to the end of the file and returns 64 lower-case digits,
// or an empty string when the digest can't be set up or a read fails.
std::string HexSha256OfFd(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return "";
  }
  std::vector<char> buf(1 << 16);
  ssize_t n;
  bool ok = true;
  while ((n = ::read(fd, buf.data(), buf.size())) != 0) {
    if (n < 0) {
      // A read interrupted by a signal has failed without losing data, so it is simply repeated.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    // The width of two keeps leading zeros: byte 0x0a gives "0a", not "a", which would shorten the
    // digest.
    snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

// Accepts 1 to 200 ASCII letters, digits, dots, hyphens and underscores, not starting with a dot.
// No separator gets through, so the name can't lead out of its folder. With the 48 characters
// FetchPackage appends (".download." and a GUID) it reaches at most 248, below the usual limit of
// 255 bytes.
bool PlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." || name.size() > 200) return false;
  for (wchar_t c : name) {
    bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'.' || c == L'-' || c == L'_';
    if (!ok) return false;
  }
  return name[0] != L'.';
}

bool IsHex(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A DWORD value of the installation key, 0 when missing or of another type.
DWORD InstallKeyNumber(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  // A value longer than four bytes makes the query fail and counts as 0. The type is compared as
  // well, because a short string would fit into the buffer.
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0;
  RegCloseKey(key);
  return value;
}

// Resolves links and dot segments; the result is empty when the path does not exist.
std::wstring NativeCanonical(const std::wstring& path) {
  std::string native = win32::ToNativePath(path);
  char resolved[PATH_MAX];
  if (!realpath(native.c_str(), resolved)) return L"";
  return win32::FromNativePath(resolved);
}

}  // namespace

CUpdate::CUpdate() {
  // The default reaction to the client's exit, run on the monitor thread. It ends the process at
  // once, without destructors or a close message to the window.
  onClientExit = [] {
    BT_LOG(LOG_INFO) << "CUpdate::MonitorThread"
                     << " 关闭update.exe"
                     << "\r\n";
    TerminateProcess(GetCurrentProcess(), 1);
  };
}

// The monitor thread works on this object, so it has to end before the members go.
CUpdate::~CUpdate() { StopMonitor(); }

void CUpdate::SetWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_hwnd = hwnd;
}

HWND CUpdate::GetWindow() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_hwnd;
}

bool CUpdate::IsNewer(const std::wstring& installed, const std::wstring& server) {
  int a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  swscanf(installed.c_str(), L"%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]);
  swscanf(server.c_str(), L"%d.%d.%d.%d", &b[0], &b[1], &b[2], &b[3]);
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return true;
    if (a[i] > b[i]) return false;
  }
  return false;
}

std::wstring CUpdate::GetInstalledVersion() {
  return CMisc::ReadUninstallString(L"DisplayVersion");
}
std::wstring CUpdate::GetInstallPath() { return CMisc::ReadUninstallString(L"InstallPath"); }

// Returns true only for a complete reply whose version is above the installed one. The fields are
// filled before the last checks, so they can hold new values even when the result is false.
bool CUpdate::HasNewVersion() {
  basetool::CHttpRequest request;
  std::string reply;
  bool got = request.SetUrl(basetool::ApiHost() + L"/c/getCurVersion.action?status=1") &&
             request.Get(&reply);
  Json::Value root;
  // The reply is UTF-8 and is read as such.
  if (!got || !basetool::ParseJsonObject(reply, &root)) {
    BT_LOG(LOG_ERROR) << "CUpdate::HasNewVersion"
                      << " http response parse fail"
                      << "\r\n";
    return false;
  }
  // A field of another JSON type reads as empty, so a code sent as a number does not count as
  // success below.
  auto text = [](const Json::Value& v) { return v.isString() ? v.asString() : std::string(); };
  const std::string code = text(root["code"]);
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " http response code:" << code << " msg:" << text(root["msg"]) << "\r\n";
  if (code != "000000") return false;
  const Json::Value& obj = root["obj"];
  if (!obj.isObject()) return false;
  // 3 stands for a missing or non-integer type. CMainFrame::HandleUpdate has no case for it and
  // falls back to asking the user.
  m_type = obj["type"].isInt() ? obj["type"].asInt() : 3;
  m_serverVersion = basetool::Utf8ToUnicode(text(obj["versionNo"]));
  m_content = basetool::Utf8ToUnicode(text(obj["content"]));
  m_url = basetool::Utf8ToUnicode(text(obj["versionUrl"]));
  const Json::Value& size = obj["versionSize"];
  // -1 marks a size that is missing, negative or fractional; AnnouncedPackageUsable refuses
  // whatever is not above 0.
  m_size = size.isIntegral() && size.asInt64() >= 0 ? size.asInt64() : -1;
  m_sha256.clear();
  // HexSha256OfFd writes lower-case digits and the digests are compared as text, so capitals are
  // folded here.
  for (char c : text(obj["versionSha256"]))
    m_sha256 += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " 升级类型：" << m_type << "\r\n";
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " 服务器最新版本：" << m_serverVersion << "\r\n";
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " 新版更新内容：" << m_content << "\r\n";
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " 更新包下载地址：" << m_url << "\r\n";
  // The size and digest are not required yet. Without them the new version is still announced, and
  // the download is refused later.
  if (m_serverVersion.empty() || m_content.empty() || m_url.empty()) return false;
  const std::wstring installed = GetInstalledVersion();
  BT_LOG(LOG_INFO) << "CUpdate::HasNewVersion"
                   << " 本机已安装版本：:" << installed << "\r\n";
  if (installed.empty()) return false;
  return IsNewer(installed, m_serverVersion);
}

std::wstring CUpdate::PackageName(const std::wstring& url) {
  std::wstring path = url;
  // Query and fragment are cut off before the last part is taken, so a slash inside a query can't
  // supply the name: "a/setup.exe?f=x/y" is reduced to "a/setup.exe".
  size_t cut = path.find_first_of(L"?#");
  if (cut != std::wstring::npos) path.resize(cut);
  std::wstring name = CMisc::GetUrlFileName(path);
  return PlainName(name) ? name : L"update_package";
}

// The path depends on m_url alone, so download and installation agree on it as long as the same
// reply is loaded.
std::wstring CUpdate::GetPackagePath() const {
  return CMisc::AppendPath(CMisc::GetSpecialFolder(CSIDL_COMMON_APPDATA),
                           L"Zavo/orbo/" + PackageName(m_url));
}

// Creates both folder levels if needed and accepts them only as real directories, owned by the
// effective user and not writable by group or others.
bool CUpdate::PackageFolderSafe(std::wstring* folder) {
  const std::wstring base = CMisc::GetSpecialFolder(CSIDL_COMMON_APPDATA);
  if (base.empty()) return false;
  const std::wstring zavo = CMisc::AppendPath(base, L"Zavo");
  const std::wstring orbo = CMisc::AppendPath(zavo, L"orbo");
  win32::CreateDirectoryChain(win32::ToNativePath(orbo), 0700);
  for (const std::wstring& f : {zavo, orbo}) {
    struct stat st;
    // lstat does not follow links, so a link in place of a folder fails the directory test. The
    // mask 022 picks the write bits of group and others: 0755 passes, 0775 does not. A folder that
    // could not be created fails here too.
    if (lstat(win32::ToNativePath(f).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
      BT_LOG(LOG_ERROR) << "CUpdate::PackageFolder"
                        << " 下载目录不安全 " << f << "\r\n";
      return false;
    }
  }
  if (folder) *folder = orbo;
  return true;
}

CUpdate::DownloadBounds CUpdate::ReadDownloadBounds() {
  DownloadBounds b;
  // A value past its range would remove the bound it sets (a stall window
  // of 136 years) or fail every download (a minimum no link reaches): it
  // counts as the nearest end of the range, and the log says so.
  auto read = [](const wchar_t* name, int64_t low, int64_t high, int64_t fallback) -> int64_t {
    const DWORD v = InstallKeyNumber(name);
    // 0 means missing, so a stored 0 selects the default as well.
    if (!v) return fallback;
    // The value is widened to 64 bits first, so even the largest DWORD stays positive and is cut
    // to the upper end.
    const int64_t used = std::min<int64_t>(std::max<int64_t>(v, low), high);
    if (used != static_cast<int64_t>(v))
      BT_LOG(LOG_ERROR) << "CUpdate::ReadDownloadBounds"
                        << " 设置 " << std::wstring(name) << "=" << static_cast<unsigned long>(v)
                        << " 超出范围 " << static_cast<long long>(low) << "-"
                        << static_cast<long long>(high) << "，按 " << static_cast<long long>(used)
                        << " 计"
                        << "\r\n";
    return used;
  };
  b.maxPackageBytes = read(L"UpdateMaxPackageBytes", 1, kMaxPackageBytesLimit, b.maxPackageBytes);
  b.minBytesPerS =
      static_cast<long>(read(L"UpdateMinBytesPerSecond", 1, kMinBytesPerSLimit, b.minBytesPerS));
  b.slowWindowS = static_cast<long>(
      read(L"UpdateSlowSeconds", kSlowWindowSRange[0], kSlowWindowSRange[1], b.slowWindowS));
  return b;
}

// Returns the larger of the configured minimum and the rate that brings one percent per window,
// rounded up. For 100,000,000 bytes and a window of 30 s, one percent is 1,000,000 bytes, and
// (1,000,000 + 29) / 30 gives 33,334 bytes per second.
long CUpdate::MinBytesPerSFor(const DownloadBounds& b, int64_t size) {
  // The progress shown moves by a percent at least every window: a bar that
  // stands still longer is what a user calls stalled, whatever the bytes.
  const int64_t perWindow = (size / 100 + b.slowWindowS - 1) / std::max<long>(b.slowWindowS, 1);
  return static_cast<long>(std::max<int64_t>(b.minBytesPerS, perWindow));
}

bool CUpdate::IsPartialDownloadName(const std::string& name) {
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as CMisc::NewGuidText writes it.
  static const char kMark[] = ".download.";
  const size_t guidLength = 38, markLength = sizeof kMark - 1;
  // The GUID text has 38 characters: 32 digits, 4 hyphens and 2 braces. At least one character
  // must be left for the package name. In "setup.exe.download.{...}", 57 characters long, the GUID
  // starts at 19 and the mark at 9.
  if (name.size() <= markLength + guidLength) return false;
  const size_t guid = name.size() - guidLength, mark = guid - markLength;
  if (name.compare(mark, markLength, kMark) != 0 || name[guid] != '{' || name.back() != '}')
    return false;
  const size_t groups[] = {8, 4, 4, 4, 12};
  size_t at = guid + 1;
  for (size_t i = 0; i < 5; ++i) {
    if (!IsHex(name, at, groups[i])) return false;
    at += groups[i];
    if (i < 4 && name[at++] != '-') return false;
  }
  // What stands before the mark must be a name PackageName could have produced; other files are
  // left alone.
  return PlainName(basetool::Utf8ToUnicode(name.substr(0, mark)));
}

// Clears what interrupted downloads left behind. FetchPackage calls it before creating its own
// temporary file, which would otherwise match the pattern too.
void CUpdate::RemovePartialDownloads(const std::wstring& folder) {
  // Later steps go through this descriptor and not the path, so they keep to the opened folder
  // even if the path is replaced meanwhile.
  int dfd =
      ::open(win32::ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  // On success the stream owns dfd and closedir closes it; only after a failure must it be closed
  // by hand.
  DIR* d = fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  // Names are collected first and deleted afterwards, so the folder does not change while readdir
  // walks through it.
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    if (!IsPartialDownloadName(e->d_name)) continue;
    struct stat st;
    // Regular files of ours only: a link or a folder of that name stays.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      stale.push_back(e->d_name);
  }
  for (const std::string& name : stale) {
    const bool gone = unlinkat(dirfd(d), name.c_str(), 0) == 0;
    BT_LOG(gone ? LOG_INFO : LOG_ERROR)
        << "CUpdate::Download" << (gone ? " 删除未完成的下载 " : " 未完成的下载删除失败 ")
        << basetool::Utf8ToUnicode(name) << "\r\n";
  }
  closedir(d);
}

// Both FetchPackage and Setup begin their checks here. Besides judging the announced size, digest
// and address, it loads m_bounds, which FetchPackage needs for its limits.
bool CUpdate::AnnouncedPackageUsable() {
  bool hex =
      m_sha256.size() == 64 && m_sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (m_size <= 0 || !hex) {
    BT_LOG(LOG_ERROR) << "CUpdate::CheckPackage"
                      << " 缺少 versionSize 或 versionSha256"
                      << "\r\n";
    return false;
  }
  m_bounds = ReadDownloadBounds();
  if (m_size > m_bounds.maxPackageBytes) {
    BT_LOG(LOG_ERROR) << "CUpdate::CheckPackage"
                      << " 更新包过大，不下载：versionSize " << static_cast<long long>(m_size)
                      << " 上限 " << static_cast<long long>(m_bounds.maxPackageBytes) << "\r\n";
    return false;
  }
  // The comparison is exact, so a scheme in capitals or an address shorter than eight characters
  // is refused as well.
  if (m_url.compare(0, 8, L"https://") != 0) {
    BT_LOG(LOG_ERROR) << "CUpdate::CheckPackage"
                      << " 更新包地址不是 https " << m_url << "\r\n";
    return false;
  }
  return PackageFolderSafe(nullptr);
}

// True when the file is a regular one of the effective user, not writable by others, with the
// announced size and digest. Callers run AnnouncedPackageUsable first; otherwise an empty digest
// could equal the empty result of a failed hash.
bool CUpdate::FileMatches(const std::wstring& path) {
  // Opened once, so the file that is examined is the one that is hashed. O_NOFOLLOW makes the open
  // fail when the last part of the path is a link.
  int fd = ::open(win32::ToNativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The order saves work: the whole file is read only after owner, mode and size fit.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 022) == 0 && static_cast<int64_t>(st.st_size) == m_size &&
            HexSha256OfFd(fd) == m_sha256;
  ::close(fd);
  return ok;
}

// Leaves a verified package under its final name or removes the temporary file and returns false.
// With windowed set, StopDownload can cancel it, and *error then stays empty.
bool CUpdate::FetchPackage(bool windowed, std::wstring* error) {
  if (!AnnouncedPackageUsable()) {
    *error = kUpdateFailedCheck;
    return false;
  }
  std::wstring folder;
  if (PackageFolderSafe(&folder)) RemovePartialDownloads(folder);
  const std::wstring target = GetPackagePath();
  // Lies in the same folder as the target, so the rename below replaces an older package in one
  // step; the GUID keeps the name unique.
  const std::wstring temp = target + L".download." + CMisc::NewGuidText();
  std::unique_ptr<basetool::CDownloader> downloader(new basetool::CDownloader());
  if (windowed) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_current = downloader.get();
  }
  basetool::CDownloader::Limits limits;
  limits.expectedSize = m_size;
  limits.maxSize = m_bounds.maxPackageBytes;
  // For 100,000,000 bytes, a window of 30 s and a computed minimum of 33,334 bytes per second, the
  // total limit becomes 2999 + 1 + 30 = 3030 seconds.
  limits.minBytesPerS = MinBytesPerSFor(m_bounds, m_size);
  limits.stallTimeoutS = m_bounds.slowWindowS;
  // However the rate wavers around the minimum, the whole download ends by
  // the time the minimum would have brought it all, and one window more.
  limits.totalTimeoutMs = (m_size / limits.minBytesPerS + 1 + m_bounds.slowWindowS) * 1000;
  limits.httpsOnly = true;
  bool ok = downloader->Download(
      m_url, temp,
      [this](const std::wstring& url, const std::wstring& file, int p) {
        OnDownload(url, file, p);
      },
      limits);
  bool stillCurrent = true;
  if (windowed) {
    std::lock_guard<std::mutex> lk(m_lock);
    // StopDownload clears m_current, so a changed pointer means the user cancelled and no failure
    // text is due. Clearing it here under the lock keeps StopDownload away from the downloader
    // once it is destroyed.
    stillCurrent = m_current == downloader.get();
    m_current = nullptr;
  }
  const std::string nativeTemp = win32::ToNativePath(temp);
  if (!ok) {
    *error = stillCurrent ? downloader->GetError() : std::wstring();
    ::unlink(nativeTemp.c_str());
    if (downloader->TooSlow())
      BT_LOG(LOG_ERROR) << "CUpdate::Download"
                        << " 下载过慢，已放弃：" << m_bounds.slowWindowS << " 秒内每秒不足 "
                        << limits.minBytesPerS << " 字节，或未在 " << limits.totalTimeoutMs / 1000
                        << " 秒内下载完"
                        << "\r\n";
    BT_LOG(LOG_ERROR) << "CUpdate::Download"
                      << " 下载失败：" << downloader->GetError() << "\r\n";
    return false;
  }
  // Checked before the rename, so a package that does not match never takes the final name.
  if (!FileMatches(temp)) {
    ::unlink(nativeTemp.c_str());
    BT_LOG(LOG_ERROR) << "CUpdate::Download"
                      << " 更新包大小或摘要不符"
                      << "\r\n";
    *error = kUpdateFailedCheck;
    return false;
  }
  const std::string nativeTarget = win32::ToNativePath(target);
  // 0700 lets the owner run the package and leaves group and others without write access, which
  // FileMatches demands again in Setup.
  if (::chmod(nativeTemp.c_str(), 0700) != 0 ||
      ::rename(nativeTemp.c_str(), nativeTarget.c_str()) != 0) {
    ::unlink(nativeTemp.c_str());
    *error = kUpdateFailedCheck;
    return false;
  }
  return true;
}

// Does nothing for an empty text, as after a cancelled download, or without a window, as in a
// silent run.
void CUpdate::ReportFailure(const std::wstring& text) {
  std::lock_guard<std::mutex> lk(m_lock);
  // Posted, never sent under the lock: the window may be closing and waiting
  // for this thread. The receiver frees the copy.
  if (m_hwnd && !text.empty()) {
    std::wstring* copy = new std::wstring(text);
    if (!PostMessageW(m_hwnd, WM_UPDATE_FAILED, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
  }
}

// Covers installation as well: true means the package was fetched and its installer was started.
// Setup reports its own failures, so none is posted here.
bool CUpdate::Download() {
  std::wstring error;
  if (!FetchPackage(true, &error)) {
    ReportFailure(error);
    return false;
  }
  if (!Setup()) return false;
  return true;
}

// Runs outside m_current, so StopDownload does not reach it, and the reason of a failure goes only
// to the log.
bool CUpdate::DownloadSilently() {
  std::wstring error;
  return FetchPackage(false, &error);
}

bool CUpdate::Setup() {
  // If the client ended during the installation, a running monitor would end this process before
  // the result could be reported.
  StopMonitor();
  const std::wstring package = GetPackagePath();
  // Checked again right before it runs: what lies on disk must still be
  // what the reply announced.
  if (!AnnouncedPackageUsable() || !FileMatches(package)) {
    ::unlink(win32::ToNativePath(package).c_str());
    BT_LOG(LOG_ERROR) << "CUpdate::Setup"
                      << " 更新包校验失败，已删除 " << package << "\r\n";
    ReportFailure(kUpdateFailedCheck);
    return false;
  }
  if (!CMisc::RunProcess(L"update_silence", package, INFINITE)) {
    // A package that did not start installed nothing: never reported as done.
    BT_LOG(LOG_ERROR) << "CUpdate::Setup"
                      << " 安装程序未能启动 " << package << " 错误 " << GetLastError() << "\r\n";
    ReportFailure(kUpdateFailedStart);
    return false;
  }
  // This 100 is the signal on which the window starts the client and closes.
  HWND hwnd = GetWindow();
  if (hwnd)
    PostMessageW(hwnd, WM_UPDATE_PROGRESS, 0, 100);
  else
    BT_LOG(LOG_INFO) << "CUpdate::Setup"
                     << " 安装已经完成"
                     << "\r\n";
  return true;
}

bool CUpdate::CallClient() {
  std::wstring path = CMisc::AppendPath(GetInstallPath(), L"Zavo.exe");
  BT_LOG(LOG_INFO) << "CUpdate::CallClient"
                   << " 启动 " << path << "\r\n";
  if (GetInstallPath().empty()) return false;
  return CMisc::RunProcess(L"", path, 0);
}

// Full progress is posted as 99, because 100 tells the window that the installation is done, while
// checking and installing are still ahead.
void CUpdate::OnDownload(const std::wstring&, const std::wstring&, int percent) {
  HWND hwnd = GetWindow();
  if (hwnd)
    PostMessageW(hwnd, WM_UPDATE_PROGRESS, 0, percent >= 100 ? 99 : percent);
  else
    BT_LOG(LOG_INFO) << "CUpdate::OnDownload"
                     << " 下载进度：" << percent << "\r\n";
}

// Records that a verified package waits for the next start. Only the presence of the value counts,
// as HasSilenceUpdate shows: a stored 0 would be taken as set too.
void CUpdate::SetSilenceUpdate() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  DWORD one = 1;
  RegSetValueExW(key, L"SilenceUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                 sizeof one);
  RegCloseKey(key);
}

bool CUpdate::HasSilenceUpdate() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD value = 0, size = sizeof value, type = 0;
  bool present = RegQueryValueExW(key, L"SilenceUpdate", nullptr, &type,
                                  reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return present;
}

// The resolved path of the client's program, by which its processes are found; empty when there is
// no install path or no such file.
std::wstring CUpdate::ClientPath() {
  const std::wstring install = GetInstallPath();
  if (install.empty()) return L"";
  std::string resolved =
      win32::ResolveSystemFile(CMisc::AppendPath(install, L"Zavo.exe").c_str(), false);
  if (resolved.empty()) return L"";
  return NativeCanonical(win32::FromNativePath(resolved));
}

int CUpdate::EndClient() {
  const std::wstring client = ClientPath();
  // Without a known client path nothing may be ended, so no empty path is passed on.
  if (client.empty()) return 0;
  return CMisc::TerminateProcessesByPath(client, 0);
}

// Does nothing while an earlier monitor has not been collected by StopMonitor, even if that thread
// has already finished.
void CUpdate::StartMonitor() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_monitor.joinable()) return;
  // A manual-reset event stays set after a wait, so the monitor can find it in its loop and again
  // in the last check.
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_stopEvent) return;
  m_monitor = std::thread(&CUpdate::MonitorThread, this, m_stopEvent);
}

// Takes the thread and the event out under the lock and waits outside it, so a callback that needs
// the lock can't block the join. A second call finds nothing and returns.
void CUpdate::StopMonitor() {
  std::thread monitor;
  HANDLE stop = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    monitor.swap(m_monitor);
    stop = m_stopEvent;
    m_stopEvent = nullptr;
  }
  if (stop) SetEvent(stop);
  // The monitor waits on the event too, so it ends at once.
  if (monitor.joinable() && monitor.get_id() != std::this_thread::get_id())
    monitor.join();
  else if (monitor.joinable())
    monitor.detach();
  // Closed only now, because the monitor waits on this handle until it is joined.
  if (stop) CloseHandle(stop);
}

// Watches the client processes found at its start; ones started later are not noticed. The client
// counts as gone when the last watched process has ended.
void CUpdate::MonitorThread(HANDLE stopEvent) {
  const std::wstring client = ClientPath();
  std::vector<HANDLE> handles;
  for (DWORD pid : client.empty() ? std::vector<DWORD>() : CMisc::FindProcessesByPath(client)) {
    // Waiting needs no more than SYNCHRONIZE. A process that can't be opened is skipped.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h) handles.push_back(h);
  }
  if (onWatching) onWatching(handles.size());
  if (handles.empty()) {
    BT_LOG(LOG_INFO) << "CUpdate::MonitorThread"
                     << " "
                     << "Zavo.exe"
                     << " 进程未运行，不必监测"
                     << "\r\n";
    return;
  }
  bool clientGone = false;
  for (;;) {
    // The stop event goes last, so its index equals the number of processes: with two of them, 0
    // and 1 mean a process has ended and 2 means stop.
    std::vector<HANDLE> waits(handles);
    waits.push_back(stopEvent);
    // When several handles are signalled the lowest index is returned, so an ended client can hide
    // a stop request. That is why the event is tested once more at the end.
    DWORD r =
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + handles.size()) {
      BT_LOG(LOG_INFO) << "CUpdate::MonitorThread"
                       << " 通知update.exe主动退出"
                       << "\r\n";
      break;
    }
    // The ended process is dropped, or its signalled handle would end every further wait at once.
    if (r < WAIT_OBJECT_0 + handles.size()) {
      CloseHandle(handles[r - WAIT_OBJECT_0]);
      handles.erase(handles.begin() + (r - WAIT_OBJECT_0));
      if (handles.empty()) {
        clientGone = true;
        break;
      }
      continue;
    }
    BT_LOG(LOG_ERROR) << "CUpdate::MonitorThread"
                      << " error code = " << static_cast<unsigned long>(GetLastError()) << "\r\n";
    break;
  }
  for (HANDLE h : handles) CloseHandle(h);
  // Stopped meanwhile: the updater itself is about to end the client.
  if (clientGone && WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0 && onClientExit)
    onClientExit();
}

// Clearing m_current also tells FetchPackage that the download was cancelled. Stop runs under the
// lock, during which the downloader can't be destroyed, since FetchPackage needs the same lock
// first.
void CUpdate::StopDownload() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_current) m_current->Stop();
  m_current = nullptr;
}
