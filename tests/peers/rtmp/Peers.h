// Real peers for media tests, started per test suite on free loopback
// ports and always stopped: nginx with the RTMP module, a private PulseAudio
// with a sine microphone, and helpers to run ffmpeg/ffprobe with a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enc_test {

// A child process in its own process group; the destructor kills the group.
class CChild {
 public:
  CChild() = default;
  ~CChild() { Stop(); }
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  void Stop();
  bool Running();
  int Pid() const { return m_pid; }

 private:
  int m_pid = -1;
};

// Runs a command to its end, killing it after timeout; returns the exit code
// (-1 on time-out or failure to start) and fills out with its standard output.
int RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* out, const std::string& errFile = "/dev/null");

int FreeTcpPort();
bool WaitTcpPort(int port, std::chrono::milliseconds timeout);
bool WaitUnixSocket(const std::string& path, std::chrono::milliseconds timeout);
std::string MakeTempDir(const char* tag);
std::string ReadFile(const std::string& path);
std::string SourceDir();

class CNginx {
 public:
  // dir: a fresh folder for the configuration and logs.
  bool Start(const std::string& dir);
  void Stop() { m_child.Stop(); }
  int Port() const { return m_port; }
  std::string Url(const std::string& stream) const;
  std::string Error() const { return m_error; }

 private:
  CChild m_child;
  int m_port = 0;
  std::string m_dir;
  std::string m_error;
};

class CPulse {
 public:
  // Starts the daemon in dir (a fresh folder) and points this process's
  // PulseAudio clients at it.
  bool Start(const std::string& dir);
  void Stop() { m_child.Stop(); }
  std::string Error() const { return m_error; }
  std::string Server() const { return "unix:" + m_dir + "/pulse.sock"; }

 private:
  CChild m_child;
  std::string m_dir;
  std::string m_error;
};

// What every thread of this process and of the processes it started is
// waiting in (its system call, with the file a descriptor names, and the
// processes sharing a pipe it waits on), and their stacks when gdb is at
// hand: for a test that found the process stuck, to tell what held it.
std::string StuckReport();

// Takes a StuckReport once `after` has passed, unless stopped sooner: for a
// wait that a stuck process makes fail only later, when what held it may
// have let go.
class StuckWatch {
 public:
  explicit StuckWatch(std::chrono::milliseconds after);
  ~StuckWatch() { Stop(); }
  // Ends the watch; the report taken, or "" when it ended sooner.
  std::string Stop();

 private:
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stop = false;
  std::string m_report;
  std::thread m_thread;
};

// Has GStreamer log, into DIR, when each plug-in was loaded and each state
// change of a pipeline, one file a process (its plug-in scanner included);
// StuckReport then names the longest pause in each. Call before the first
// camera opens: GStreamer reads it once.
void TraceGstPluginLoading(const std::string& dir);

// Power of a frequency in mono s16 samples (Goertzel), normalised to 0..1.
double TonePower(const std::vector<int16_t>& samples, size_t begin, size_t end, double freq,
                 double rate);
double Rms(const std::vector<int16_t>& samples, size_t begin, size_t end);

}  // namespace enc_test
