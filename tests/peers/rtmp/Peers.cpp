/*
 * Starts helper processes for the tests, waits until they accept connections, and describes where
 * a hanging test is blocked. Helpers go through spawnGroup, which puts each one in its own process
 * group, so that a signal to the group also reaches what the helper spawned. The two server
 * classes launch a script through a CChild and then probe its port or socket until it answers.
 * StuckWatch runs StuckReport on its own thread once a time limit passes, and the report draws on
 * /proc, GStreamer logs and gdb. The functions at the end measure tone and level in 16-bit
 * samples.
 */
#include "TempFiles.h"
#include "Peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace enc_test {

namespace {

// The pointers refer into the caller's strings, so argv must outlive the result. execvp needs the
// closing null pointer.
std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
  v.push_back(nullptr);
  return v;
}

// With outPipe, standard output goes to a pipe whose read end the caller must close, and outFile
// is ignored. Returns the child's pid, which is also its group id, or -1.
int spawnGroup(const std::vector<std::string>& argv, const std::string& outFile,
               const std::string& errFile, int* outPipe) {
  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of other programs this process starts, where a stray write
  // end would hold the pipe open. The dup2 onto descriptor 1 clears the flag for the copy the
  // child needs.
  if (outPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  // Built before the fork because it allocates memory, which is not async-signal-safe.
  std::vector<char*> args = cargv(argv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The peer dies with the
    // test even when the test crashes, and lives in its own group.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come, so the child has to
    // notice the changed parent itself.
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
    // After a failed fork nobody else will close the read end.
    if (pid <= 0) ::close(pipeFds[0]);
  }
  return pid > 0 ? pid : -1;
}

// Asks the group to end, allows about 2 s (100 rounds of 20 ms), then kills it and reaps the
// leader.
void killGroup(int pid) {
  // Negating such a value would aim the signal elsewhere: 0 means the caller's own group, and -1
  // would turn into process 1.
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

// True means only that the fork worked. A program that cannot be executed exits with 127 inside
// the child, so callers find out by waiting for its port or socket. Standard error goes beside the
// log, under the added suffix ".err".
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
  // waitpid gives 0 while the child lives. Once it has exited, the first call reaps it and later
  // calls get an error, and both count as not running.
  return waitpid(m_pid, &st, WNOHANG) == 0;
}

// Returns the exit code, or -1 when the start fails, the time runs out or a signal ended the
// child. On a timeout, out still receives what was read so far; after a failed start it is left
// untouched.
int RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* out, const std::string& errFile) {
  int fd = -1;
  int pid = spawnGroup(argv, "", errFile, &fd);
  if (pid <= 0) return -1;
  // A blocking read would ignore the deadline while the child is silent. The loop also has to keep
  // draining, since a child facing a full pipe stops in write and never exits.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buf;
  int status = 0;
  bool done = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char tmp[65536];
    ssize_t n;
    while ((n = ::read(fd, tmp, sizeof(tmp))) > 0) buf.append(tmp, static_cast<size_t>(n));
    // The exit of the child ends the loop, not end of file, because a process it left behind may
    // still hold the write end. The second drain picks up output written between the last read and
    // the exit.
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

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The port is
// free again on return, so another process may take it first; CNginx::Start retries for that
// reason. Returns 0 if the bind fails.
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

// Probes with real connections, so the server sees one that closes at once. A zero timeout returns
// false without a try.
bool WaitTcpPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A new socket is used for each try, as one whose connect failed cannot be relied on for
    // another.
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
    // The zeroed struct and the -1 keep the path null-terminated.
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
  // Each round takes a new port and waits up to 10 s, so complete failure takes about 50 s. m_port
  // holds the port of the last round, which Url puts into the address.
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
    // The log is read into the message here because the caller gets only m_error.
    m_error = "PulseAudio did not come up; its log: " + ReadFile(m_dir + "/pulse.log.err");
    m_child.Stop();
    return false;
  }
  // Changes the environment of the whole test process, so children started afterwards inherit the
  // server address.
  setenv("PULSE_SERVER", Server().c_str(), 1);
  return true;
}

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

std::string FdTarget(int pid, long fd) {
  char link[512];
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), link, sizeof(link) - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string("?");
}

// This process's descendants, parents before children.
std::vector<int> Descendants(int root) {
  // A snapshot of the process table. A process that vanishes during the scan gets parent 0 and so
  // drops out of the tree.
  std::vector<std::pair<int, int>> parentOf;  // pid, ppid
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      // The parent follows the command name, which may hold spaces.
      const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
      // The last parenthesis is the one that ends the name, since the name may contain some too:
      // "42 (a) b) S 7" gives parent 7, with the state letter skipped.
      const size_t close = stat.rfind(')');
      int ppid = 0;
      if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
      parentOf.emplace_back(pid, ppid);
    }
    ::closedir(d);
  }
  std::vector<int> out{root};
  // out grows while it is walked, which makes this a breadth-first search. An index stays valid
  // when push_back reallocates; an iterator would not.
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& pp : parentOf)
      if (pp.second == out[i]) out.push_back(pp.first);
  return out;
}

// The numbers are those of Linux on x86-64; other architectures number their calls differently.
// For null the caller prints the bare number.
const char* SyscallName(long nr) {
  switch (nr) {
    case 0:
      return "read";
    case 1:
      return "write";
    case 7:
      return "poll";
    case 23:
      return "select";
    case 35:
      return "nanosleep";
    case 42:
      return "connect";
    case 43:
      return "accept";
    case 44:
      return "sendto";
    case 45:
      return "recvfrom";
    case 46:
      return "sendmsg";
    case 47:
      return "recvmsg";
    case 61:
      return "wait4";
    case 202:
      return "futex";
    case 230:
      return "clock_nanosleep";
    case 232:
      return "epoll_wait";
    case 247:
      return "waitid";
    case 271:
      return "ppoll";
    case 281:
      return "epoll_pwait";
    case 288:
      return "accept4";
    default:
      return nullptr;
  }
}

}  // namespace

// Must run before GStreamer initialises, which is when it reads these variables. GStreamer
// replaces %p with the process id, so each process writes its own log, and StuckReport finds the
// directory again through GST_DEBUG_FILE.
void TraceGstPluginLoading(const std::string& dir) {
  if (std::getenv("GST_DEBUG")) return;  // the caller's own debugging
  setenv("GST_DEBUG", "GST_PLUGIN_LOADING:5,GST_REGISTRY:5,GST_STATES:4", 1);
  setenv("GST_DEBUG_FILE", (dir + "/gst-%p.log").c_str(), 1);
  setenv("GST_DEBUG_NO_COLOR", "1", 1);
}

namespace {

// The longest pause between two lines of a GStreamer debug log (each starts
// with the time since GStreamer started, "0:00:01.234567890").
std::string LongestGstPause(const std::string& path) {
  std::ifstream in(path);
  std::string line, previous, before, after;
  double last = -1, longest = -1;
  size_t lines = 0;
  while (std::getline(in, line)) {
    unsigned h = 0, m = 0;
    double s = 0;
    // Lines without a leading time, such as continuations of a message, are skipped and do not
    // break a pause.
    if (std::sscanf(line.c_str(), "%u:%u:%lf", &h, &m, &s) != 3) continue;
    ++lines;
    const double t = h * 3600.0 + m * 60.0 + s;
    // Stamps of 1.0, 1.5 and 5.5 s give a longest pause of 4 s, reported with the lines at 1.5 and
    // 5.5. With fewer than two stamped lines, longest stays negative and no pause is printed.
    if (last >= 0 && t - last > longest) {
      longest = t - last;
      before = previous;
      after = line;
    }
    last = t;
    previous = line;
  }
  std::ostringstream out;
  out << lines << " lines over " << std::max(last, 0.0) << " s";
  if (longest >= 0)
    out << "; the longest pause " << longest << " s, between\n    " << before << "\n    " << after;
  if (!previous.empty()) out << "\n  the last line:\n    " << previous;
  return out.str();
}

}  // namespace

std::string StuckReport() {
  std::ostringstream out;
  const std::vector<int> pids = Descendants(static_cast<int>(::getpid()));
  // Which of these processes hold each pipe, to find a wait on a pipe whose
  // other end stayed open somewhere.
  auto holders = [&](const std::string& pipe) {
    // Both ends of a pipe show the same link text, so the list covers readers and writers alike,
    // as pid:descriptor pairs.
    std::string who;
    for (int pid : pids) {
      const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
          if (e->d_name[0] != '.' && FdTarget(pid, std::atol(e->d_name)) == pipe)
            who += " " + std::to_string(pid) + ":" + e->d_name;
        ::closedir(d);
      }
    }
    return who;
  };
  for (int pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string cmd = ReadFile(proc + "/cmdline");
    // The kernel separates the arguments with null bytes.
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    out << "process " << pid << ": " << cmd << "\n";
    DIR* d = ::opendir((proc + "/task").c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = proc + "/task/" + e->d_name;
      out << "  " << e->d_name << " " << FirstLine(task + "/comm") << ": ";
      // The reporting thread would only show its own read of /proc.
      if (pid == static_cast<int>(::getpid()) && std::atol(e->d_name) == ::gettid()) {
        out << "(this report)\n";
        continue;
      }
      const std::string sc = FirstLine(task + "/syscall");
      long nr = -1;
      unsigned long a1 = 0, a2 = 0;
      // The line holds the call number in decimal and then its arguments in hex. A thread that is
      // running or blocked outside a call has no number of 0 or more, and its raw text is printed
      // instead.
      if (std::sscanf(sc.c_str(), "%ld %lx %lx", &nr, &a1, &a2) >= 1 && nr >= 0) {
        const char* name = SyscallName(nr);
        out << (name ? name : ("syscall " + std::to_string(nr)).c_str());
        switch (nr) {
          case 0:
          case 1:
          case 42:
          case 43:
          case 44:
          case 45:
          case 46:
          case 47:
          case 288: {
            // These calls all take the descriptor as their first argument.
            const std::string target = FdTarget(pid, static_cast<long>(a1));
            out << " fd " << a1 << " " << target;
            if (target.compare(0, 5, "pipe:") == 0) out << " held by" << holders(target);
            break;
          }
          case 7:
          case 271: {
            // The descriptors polled: the thread is blocked, its array stays.
            out << " on";
            const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
            // a1 is the address of the pollfd array in the other process and a2 its length, of
            // which at most 16 entries are shown. An entry is 8 bytes with the descriptor first,
            // so entry 3 is read at a1 + 24.
            for (unsigned long i = 0; mem >= 0 && i < std::min(a2, 16ul); ++i) {
              int fd = -1;
              if (::pread(mem, &fd, sizeof(fd), static_cast<off_t>(a1 + i * 8)) != sizeof(fd))
                break;
              const std::string target = FdTarget(pid, fd);
              out << " " << fd << "=" << target;
              if (target.compare(0, 5, "pipe:") == 0) out << " (held by" << holders(target) << ")";
            }
            if (mem >= 0) ::close(mem);
            break;
          }
          case 61:
            // The cast turns an all-ones argument back into -1, which means any child.
            out << " for " << static_cast<long>(a1);
            break;
          case 247:
            // waitid takes the kind of id first and the id itself second.
            out << " for " << static_cast<long>(a2);
            break;
          default:
            break;
        }
      } else {
        out << sc;
      }
      out << " [" << FirstLine(task + "/wchan") << "]\n";
    }
    ::closedir(d);
  }
  // GStreamer's plug-in loading, where TraceGstPluginLoading asked for it.
  if (const char* file = std::getenv("GST_DEBUG_FILE")) {
    const std::string pattern = file;
    const size_t slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash);
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The prefix and suffix take 8 characters, so a longer name has something between them.
        if (name.compare(0, 4, "gst-") == 0 && name.size() > 8 &&
            name.compare(name.size() - 4, 4, ".log") == 0)
          out << "GStreamer log " << name << ": " << LongestGstPause(dir + "/" + name) << "\n";
      }
      ::closedir(d);
    }
  }
  // Stacks, when gdb is installed: written to a file, since the process it
  // reads is stopped meanwhile and could not drain a pipe.
  if (::system("command -v gdb >/dev/null 2>&1") == 0) {
    // Where the kernel lets only ancestors trace a process, gdb, being a descendant here, could
    // not attach without this.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const std::string dir = MakeTempDir("stuck");
    const std::string file = dir + "/stacks.txt";
    // Each process gets up to 60 s, and the shell appends its stacks to the shared file.
    for (int pid : pids) {
      std::string ignored;
      RunCapture({"sh", "-c",
                  "gdb -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt' >> '" +
                      file + "' 2>&1"},
                 std::chrono::seconds(60), &ignored);
    }
    out << ReadFile(file);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
  }
  return out.str();
}

// The thread works on this object's members, so it must be joined before the object goes away.
StuckWatch::StuckWatch(std::chrono::milliseconds after) {
  m_thread = std::thread([this, after] {
    std::unique_lock<std::mutex> lock(m_mutex);
    // True means Stop came in time, and the report stays empty.
    if (m_stopped.wait_for(lock, after, [this] { return m_stop; })) return;
    // Building the report can take minutes; holding the lock would keep Stop from even setting its
    // flag.
    lock.unlock();
    std::string report = StuckReport();
    lock.lock();
    m_report = std::move(report);
  });
}

// Waits for a report already under way, then returns it; an empty string means the limit was not
// reached.
std::string StuckWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so the change cannot fall between the thread's check and its wait, where
    // the wake-up would be lost.
    m_stop = true;
  }
  m_stopped.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_report;
}

// Goertzel's algorithm: the power at one frequency over the samples from begin up to but not
// including end, without a full transform. An empty range gives 0.
double TonePower(const std::vector<int16_t>& s, size_t begin, size_t end, double freq,
                 double rate) {
  if (end > s.size()) end = s.size();
  if (begin >= end) return 0;
  // The phase step per sample in radians: 440 Hz at 48000 Hz gives about 0.0576, and c about
  // 1.9967.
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
  // A sine of amplitude A sums to about A * n / 2, so dividing by its square at A = 1 leaves A
  // squared: half scale gives about 0.25.
  return power / (n * n / 4);  // a full-scale sine at freq gives about 1
}

// Root mean square on a scale where 32768 is 1: a constant 16384 gives 0.5, a full-scale sine
// about 0.707. An empty range returns 0 before the division by its length.
double Rms(const std::vector<int16_t>& s, size_t begin, size_t end) {
  if (end > s.size()) end = s.size();
  if (begin >= end) return 0;
  double acc = 0;
  for (size_t i = begin; i < end; ++i) acc += (s[i] / 32768.0) * (s[i] / 32768.0);
  return std::sqrt(acc / static_cast<double>(end - begin));
}

}  // namespace enc_test
