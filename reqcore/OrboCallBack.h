// The request core's receiver of the server API client's events. Runs on the
// HTTP engine thread: finds the reply parser of each of our requests, posts
// 903 for failed ones, turns the network plug-in's my-information reply into
// 401/403, deletes task wrappers, and keeps per-option statistics that it
// logs once when destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "IOrbocast.h"
#include "OrboParsingInform.h"

struct OptionStatistic {
  int failed = 0;
  int succeeded = 0;
  int firstDataMs = 0;
};

class OrboCallBack {
 public:
  OrboCallBack(IRespObserver* observer, const boost::shared_ptr<orbocast::IOrbocast>& client);
  ~OrboCallBack();
  OrboCallBack(const OrboCallBack&) = delete;
  OrboCallBack& operator=(const OrboCallBack&) = delete;

  void onDelegateComplated(unsigned optionId, const char* header, orbocast::ParsingObject* body,
                           const orbocast::UserTaskInfo* task,
                           const httpengine::RequestDetails* details);
  void onDelegateErrored(unsigned optionId, int code, int subCode, orbocast::ParsingObject* body,
                         const orbocast::UserTaskInfo* task,
                         const httpengine::RequestDetails* details);
  void onDelegateWillRelease(unsigned optionId, const orbocast::UserTaskInfo* task);

  void dumpStatistic();
  // The statistics text as of the given tick (for the log line and tests).
  std::string statisticText(uint64_t nowTick) const;
  const std::map<unsigned, OptionStatistic>& statistics() const { return m_stats; }

 private:
  void addFirstData(OptionStatistic& stat, const httpengine::RequestDetails* details);
  void postMyInfo(orbocast::ParsingObject* body);

  IRespObserver* m_observer;  // the owning component; not owned
  boost::shared_ptr<orbocast::IOrbocast> m_client;
  std::map<unsigned, ParsingFunc> m_parsers;    // fixed after construction
  std::map<unsigned, OptionStatistic> m_stats;  // engine thread only
  uint64_t m_startTick;
};
