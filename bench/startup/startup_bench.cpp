// Starts the real launcher against the loopback platform server with a stored
// login token and reports
//  - the time from exec to each milestone of the way to the hall: the token
//    login sent, the user record asked for (the login was accepted and the
//    hall window is up), the avatar asked for (the hall shows the user), the
//    heartbeat started; with the client's CPU time at each;
//  - resident memory after IDLE_SECONDS (default 60) idle in the hall, and
//    where it lies: per mapping group (our libraries, system libraries,
//    heap and anonymous memory, stacks, other files), largest mappings first.
//   bench_startup [IDLE_SECONDS] [RUNS]
// The client runs headless with HOME, the XDG folders and the machine folder
// in a temporary folder below $TMPDIR, which is removed afterwards.
#include "PlatformServer.h"
#include "Settings.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

zavo_peer::Reply Reply(const std::string& body, const std::string& type = "application/json;charset=UTF-8")
{
    zavo_peer::Reply r;
    r.body = body;
    r.contentType = type;
    return r;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// User plus system CPU seconds of a live process.
double CpuSeconds(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& key)
{
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Resident kB per mapping, from smaps, grouped.
void ReportMemory(pid_t pid, const std::string& binDir, const char* when)
{
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line, name;
    std::map<std::string, long> byName, byGroup;
    auto group = [&](const std::string& n) -> std::string {
        if (n.empty()) return "anonymous (malloc arenas, thread heaps, caches)";
        if (n == "[heap]") return "[heap] (main malloc arena)";
        if (n.compare(0, 6, "[stack") == 0) return "stacks";
        if (n.compare(0, binDir.size(), binDir) == 0) return "our program folder (code, data, skins)";
        if (n.find(".so") != std::string::npos) return "system libraries";
        if (n[0] == '[') return "kernel mappings";
        return "other files (fonts, locale, caches)";
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A mapping line starts with "start-end perms".
        size_t dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash && std::isxdigit(line[0]) &&
            line.compare(0, 4, "Rss:") != 0) {
            std::istringstream l(line);
            std::string range, perms, offset, dev, inode;
            l >> range >> perms >> offset >> dev >> inode;
            std::getline(l, name);
            name.erase(0, name.find_first_not_of(' '));
            continue;
        }
        if (line.compare(0, 4, "Rss:") == 0) {
            long kb = std::atol(line.c_str() + 4);
            byName[name.empty() ? "(anonymous)" : name] += kb;
            byGroup[group(name)] += kb;
        }
    }
    std::printf("memory %s: VmRSS %ld kB, VmHWM %ld kB, RssAnon %ld kB, RssFile %ld kB, threads %ld\n", when,
                StatusKb(pid, "VmRSS"), StatusKb(pid, "VmHWM"), StatusKb(pid, "RssAnon"), StatusKb(pid, "RssFile"),
                StatusKb(pid, "Threads"));
    std::vector<std::pair<long, std::string>> groups, names;
    for (auto& g : byGroup) groups.push_back({g.second, g.first});
    for (auto& n : byName) names.push_back({n.second, n.first});
    std::sort(groups.rbegin(), groups.rend());
    std::sort(names.rbegin(), names.rend());
    for (auto& g : groups) std::printf("  %8ld kB  %s\n", g.first, g.second.c_str());
    std::printf("  largest mappings:\n");
    for (size_t i = 0; i < names.size() && i < 15; ++i)
        std::printf("  %8ld kB  %s\n", names[i].first, names[i].second.c_str());
}

struct Milestone
{
    const char* path;
    const char* meaning;
    double ms = -1;
    double cpu = -1;
};

int RunOnce(int idleSeconds, bool showMemory)
{
    const std::string token = "BENCH-TOKEN-4b2e";
    mainframe::SetAutoLogin(true);
    mainframe::SaveLoginToken(token);

    zavo_peer::PlatformServer server;
    server.setDefaultReply(Reply("{\"code\":0,\"msg\":\"ok\"}"));
    if (!server.start()) {
        std::fprintf(stderr, "bench_startup: the platform server did not start\n");
        return 1;
    }
    const std::string base = server.baseUrl();
    server.setReply("/client/login.action", Reply("{\"code\":0,\"obj\":{\"usid\":\"SID-bench\"}}"));
    server.setReply("/c/masterInfo.action",
                    Reply("{\"code\":0,\"obj\":{\"masterId\":777001,\"masterNo\":5005,\"masterNick\":\"bench\","
                          "\"identity\":2,\"icon80X80\":\"" + base + "/pics/face.png\"}}"));
    server.setReply("/pics/face.png", Reply(ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/MainWindow/logo.png"),
                                            "image/png"));
    server.setReply("/c/uonline.action", Reply("{\"code\":0,\"obj\":321}"));
    server.setReply("/pv", Reply("ok", "text/plain"));

    const std::string hostPort = base.substr(base.find("://") + 3);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& e : {"ZAVO_API_HOST=" + base, "ZAVO_STATS_HOST=" + base, "ZAVO_WEB_HOST=" + base,
                                 "ZAVO_PING_HOST=" + hostPort})
        env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string program = std::string(ZAVO_BIN_DIR) + "/Zavo";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    Milestone milestones[] = {
        {"/client/login.action", "token login sent (hall window being built)"},
        {"/c/masterInfo.action", "user record asked for (login accepted, hall window up)"},
        {"/pics/face.png", "avatar asked for (the hall shows the user)"},
        {"/c/heart.action", "heartbeat started"},
    };
    pid_t pid = -1;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", program.c_str());
        return 1;
    }
    size_t seen = 0;
    const auto deadline = t0 + std::chrono::seconds(60);
    int status = 0;
    bool exited = false;
    while (seen < std::size(milestones) && Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::vector<zavo_peer::RecordedRequest> requests = server.requests();
        for (Milestone& m : milestones) {
            if (m.ms >= 0) continue;
            for (const auto& r : requests)
                if (r.path == m.path) {
                    m.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    m.cpu = CpuSeconds(pid);
                    ++seen;
                    break;
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const Milestone& m : milestones) {
        if (m.ms < 0)
            std::printf("  %-22s not reached: %s\n", m.path, m.meaning);
        else
            std::printf("  %8.1f ms  cpu %.2f s  %-22s %s\n", m.ms, m.cpu, m.path, m.meaning);
    }
    int rc = seen == std::size(milestones) ? 0 : 1;
    if (!exited && rc == 0 && showMemory) {
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const std::string when = std::to_string(idleSeconds) + " s idle in the hall";
        ReportMemory(pid, ZAVO_BIN_DIR, when.c_str());
        std::printf("cpu after %s: %.2f s\n", when.c_str(), CpuSeconds(pid));
    }
    if (!exited) {
        kill(pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        std::fprintf(stderr, "bench_startup: the client ended early (status %d)\n", status);
        rc = 1;
    }
    server.stop();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zavo-startup-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = buf.data();
    const char* names[][2] = {{"HOME", "home"},
                              {"XDG_DATA_HOME", "home/.local/share"},
                              {"XDG_CONFIG_HOME", "home/.config"},
                              {"XDG_CACHE_HOME", "home/.cache"},
                              {"XDG_RUNTIME_DIR", "run"},
                              {"ZAVO_MACHINE_DIR", "machine"}};
    for (auto& n : names) {
        MakeDirs(root + "/" + n[1]);
        setenv(n[0], (root + "/" + n[1]).c_str(), 1);
    }
    // Room entry checks for the Flash player's marker, as `make run` places it.
    MakeDirs(root + "/machine/Windows/System32");
    std::ofstream(root + "/machine/Windows/System32/FlashPlayerApp.exe").put('\n');

    int rc = 0;
    for (int run = 1; run <= runs && rc == 0; ++run) {
        // The first start fills the page cache; every run is a warm start.
        std::printf("run %d: from exec of %s/Zavo\n", run, ZAVO_BIN_DIR);
        std::fflush(stdout);
        rc = RunOnce(idleSeconds, run == runs);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
