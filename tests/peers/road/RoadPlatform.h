// The whole platform on one machine, for `make run` and the road test: the
// API server (token login, hall, rooms, gifts, users, rankings, activities,
// broadcast calls, version check) answering from the records below, the web
// host serving tests/fixtures/run/web/, the chat server playing the room's
// audience, nginx-rtmp with a looping test stream, and an HTTPS host for the
// update package. Everything listens on 127.0.0.1 only; every wait is
// bounded; every process it starts is stopped with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChatPeerServer.h"
#include "PlatformServer.h"

namespace zavo_road {

struct RoadOptions {
  std::string runDir;             // a fresh folder: logs, nginx, packages
  std::string sourceDir;          // the source tree (fixtures, pages)
  std::string binDir;             // the program folder (build/bin)
  std::string testBinDir;         // build/tests/bin
  bool stream = true;             // nginx-rtmp and the looping test stream into "room20001"
  bool audience = true;           // the chat server plays the room's audience at a steady pace
  int audienceIntervalMs = 3000;  // the pace of the audience, one event each
  int streamWaitMs = 20000;       // how long Start waits for the test stream to be published
};

struct RoadRecords {  // the system's fixed records
  int64_t uid;
  std::string nick, token, sessionId;
  int64_t roomId, hostUid, ownRoomId;
  std::string hostNick, streamName;
};

// One user of the room's audience (uids 1002-1009).
struct RoadUser {
  int64_t uid;
  int64_t masterNo;
  std::string nick;
  int masterLevel;
  int fanLevel;
};

class RoadPlatform {
 public:
  explicit RoadPlatform(const RoadOptions& options);
  ~RoadPlatform();  // Stop()
  RoadPlatform(const RoadPlatform&) = delete;
  RoadPlatform& operator=(const RoadPlatform&) = delete;

  // Every wait bounded; loopback only. Call it on a thread that outlives the
  // platform: the processes it starts die with the thread that started them.
  bool Start(std::string* error);
  void Stop();  // stops every process it started, also after a failure
  const RoadRecords& Records() const;
  const std::vector<RoadUser>& Audience() const;

  // Variables the client needs: ZAVO_API_HOST, ZAVO_STATS_HOST, ZAVO_WEB_HOST,
  // ZAVO_PING_HOST, ZAVO_DISPATCH_HOST, ZAVO_API_CA_FILE (the package host's CA).
  std::vector<std::pair<std::string, std::string>> ClientEnv() const;
  std::vector<std::string> PeerLines() const;  // "<peer>: <address>", one per peer
  zavo_peer::PlatformServer& Api();            // its recorded requests
  chatpeer::CChatPeerServer& Chat();           // its received frames
  std::string PlayUrl() const;                 // rtmp://127.0.0.1:P/live/room20001
  std::string NginxStatUrl() const;  // what nginx sees (streams being published), "" without stream
  // The stream names nginx reports as being published now (read from NginxStatUrl()).
  std::vector<std::string> PublishedStreams() const;
  // The ingest address hosts publish to: rtmp://127.0.0.1:P/live ("" without stream).
  std::string IngestUrl() const;

  // Plays one audience event now, to every chat connection. Names: "enter",
  // "chat", "gift", "gift-site" (site-wide, for the runway), "signin",
  // "lucky-draw", "red-packet", "treasure-box"; also "ranking" (the show's
  // contribution ranking) and "user-count" (the room's head count), which
  // every Enter gets by itself. False for an unknown name.
  bool Play(const std::string& event);
  // The event as the chat server plays it at that turn (the turns count
  // the events played; a gift's kind and number follow its turn).
  bool Play(const std::string& event, unsigned turn);
  // The room's sign-in status, announced once in a run: now, unless the
  // steady audience (or an earlier call) already did. True when it went out
  // now. Each status makes the client ask for its record, and each answer
  // replaces the calendar, so a test that plays it beside the audience
  // would see two.
  bool AnnounceSignin();
  // The steady audience holds its events while quiet (Play still plays):
  // a test waits for what the room already has to end.
  void QuietAudience(bool quiet);
  // Details of users beyond the road's own, asked for by room number (a
  // crowd a bench brings in through the chat server): false for a number
  // it does not know, which the platform then refuses as before.
  void SetExtraUsers(std::function<bool(int64_t masterNo, int64_t* uid, std::string* nick)> lookup);
  // The steady audience's events in the order it plays them (one activity
  // start among them: the lucky draw; the other activities only through Play).
  // The sign-in status among them goes out once, as a room announces it when
  // it changes (not at all after a Play("signin")).
  static std::vector<std::string> Events();
  // Whether the steady audience plays an event of Events() in its cycle
  // (0-based): the lucky draw opens in the first cycle and then in every
  // kLuckyDrawCycles-th one, as in a real room now and then; every other
  // event plays each cycle.
  static constexpr size_t kLuckyDrawCycles = 5;
  static bool PlaysInCycle(const std::string& event, size_t cycle);

  // The version check's answer: a newer version and its package (C3 digest).
  std::string PackageVersion() const;
  std::string PackagePath() const;
  // The file the test package writes its arguments into (one a line) when run.
  std::string PackageRecordPath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace zavo_road
