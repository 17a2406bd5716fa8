#include "TempFiles.h"
#include "Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace enc_test {

namespace {

std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
  v.push_back(nullptr);
  return v;
}

int spawnGroup(const std::vector<std::string>& argv, const std::string& outFile,
               const std::string& errFile, int* outPipe) {
  int pipeFds[2] = {-1, -1};
  if (outPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args = cargv(argv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The peer dies with the
    // test even when the test crashes, and lives in its own group.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    int out = outPipe ? pipeFds[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, 1);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (outPipe) {
    ::close(pipeFds[1]);
    *outPipe = pid > 0 ? pipeFds[0] : -1;
    if (pid <= 0) ::close(pipeFds[0]);
  }
  return pid > 0 ? pid : -1;
}

void killGroup(int pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // leftovers of the group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
}

}  // namespace

bool CChild::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  m_pid = spawnGroup(argv, logFile, logFile + ".err", nullptr);
  return m_pid > 0;
}

void CChild::Stop() {
  killGroup(m_pid);
  m_pid = -1;
}

bool CChild::Running() {
  if (m_pid <= 0) return false;
  int st;
  return waitpid(m_pid, &st, WNOHANG) == 0;
}

int RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* out, const std::string& errFile) {
  int fd = -1;
  int pid = spawnGroup(argv, "", errFile, &fd);
  if (pid <= 0) return -1;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buf;
  int status = 0;
  bool done = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char tmp[65536];
    ssize_t n;
    while ((n = ::read(fd, tmp, sizeof(tmp))) > 0) buf.append(tmp, static_cast<size_t>(n));
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
      while ((n = ::read(fd, tmp, sizeof(tmp))) > 0) buf.append(tmp, static_cast<size_t>(n));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  if (!done) {
    killGroup(pid);
    if (out) *out = buf;
    return -1;
  }
  ::kill(-pid, SIGKILL);
  if (out) *out = buf;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitTcpPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitUnixSocket(const std::string& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string MakeTempDir(const char* tag) {
  return zavo_test::MakeTempDir(std::string("zavo-enc-") + tag);
}

std::string ReadFile(const std::string& path) { return zavo_test::ReadFile(path); }

std::string SourceDir() { return ZAVO_SOURCE_DIR; }

bool CNginx::Start(const std::string& dir) {
  m_dir = dir;
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeTcpPort();
    std::string script = SourceDir() + "/tests/peers/rtmp/start-nginx.sh";
    if (!m_child.Start({script, std::to_string(m_port), m_dir}, m_dir + "/stdout.log")) {
      m_error = "could not start " + script;
      return false;
    }
    if (WaitTcpPort(m_port, std::chrono::seconds(10))) return true;
    m_child.Stop();  // the port was taken meanwhile, or nginx failed: try again
  }
  m_error =
      "nginx did not listen; see " + m_dir + "/logs/error.log and " + m_dir + "/stdout.log.err";
  return false;
}

std::string CNginx::Url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/" + stream;
}

bool CPulse::Start(const std::string& dir) {
  m_dir = dir;
  std::string script = SourceDir() + "/tests/peers/rtmp/start-pulse.sh";
  if (!m_child.Start({script, m_dir, "440"}, m_dir + "/pulse.log")) {
    m_error = "could not start " + script;
    return false;
  }
  if (!WaitUnixSocket(m_dir + "/pulse.sock", std::chrono::seconds(15))) {
    m_error = "PulseAudio did not come up; its log: " + ReadFile(m_dir + "/pulse.log.err");
    m_child.Stop();
    return false;
  }
  setenv("PULSE_SERVER", Server().c_str(), 1);
  return true;
}

double TonePower(const std::vector<int16_t>& s, size_t begin, size_t end, double freq,
                 double rate) {
  if (end > s.size()) end = s.size();
  if (begin >= end) return 0;
  double w = 2 * M_PI * freq / rate;
  double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = begin; i < end; ++i) {
    double s0 = s[i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  double n = static_cast<double>(end - begin);
  return power / (n * n / 4);  // a full-scale sine at freq gives about 1
}

double Rms(const std::vector<int16_t>& s, size_t begin, size_t end) {
  if (end > s.size()) end = s.size();
  if (begin >= end) return 0;
  double acc = 0;
  for (size_t i = begin; i < end; ++i) acc += (s[i] / 32768.0) * (s[i] / 32768.0);
  return std::sqrt(acc / static_cast<double>(end - begin));
}

}  // namespace enc_test
