/*
 * Takes each outcome the API client reports, counts it per option id and turns it into a message
 * for the observer. A reply that succeeded is handed to the parser filed under the task id of the
 * wrapper the task carries; the my-information request goes round that lookup and is posted here
 * directly. A failed request becomes an error post, with or without the codes. The wrapper is
 * borrowed throughout: its context leaves with a post, while the wrapper itself lives until
 * onDelegateWillRelease, which must therefore come after the event that reads it.
 */
#include "OrboCallBack.h"

#include <strings.h>

#include <sstream>

#include "IAppCore.h"
#include "RespConvert.h"
#include "util/Log.h"
#include "util/Redact.h"
#include "win32/clock.h"

using orbocast::ParsingObject;
using orbocast::UserTaskInfo;

#define CB_LOG(level) ORBO_LOG_SRC(level, REQCORE_LOG_MODULE, "OrboCallBack")

namespace {

const char kComplated[] = "OrboCallBack::onDelegateComplated";
const char kErrored[] = "OrboCallBack::onDelegateErrored";
const char kRequestTask[] = "request_task";
// Both the task name that leads to postMyInfo and the name of the context its first post carries.
const char kMyInfoTag[] = "get_myselfinfo";

// The difference is cut to 32 bits and read as signed, so a first-data time that was never set
// comes out negative instead of huge: start 1000 and first data 1250 give 250, start 1000 and
// first data 0 give -1000. Null details give 0.
int64_t FirstDataMs(const httpengine::RequestDetails* details) {
  if (!details) return 0;
  return static_cast<int32_t>(
      static_cast<uint32_t>(details->firstDataTimeMs - details->startTimeMs));
}

// Decides whether taskWrap may be deleted in onDelegateWillRelease and whether a useable error
// body is handed to resultAsErrorInfo.
bool IsRequestTask(const UserTaskInfo* task) { return orbocast::TaskNameIs(task, kRequestTask); }

}  // namespace

OrboCallBack::OrboCallBack(IRespObserver* observer,
                           const boost::shared_ptr<orbocast::IOrbocast>& client)
    : m_observer(observer), m_client(client), m_startTick(GetTickCount64()) {
  size_t count = 0;
  const ParsingEntry* table = OrboParsingInform::table(&count);
  // Entries without a parser are left out, so a lookup that succeeds always yields a function to
  // call. If a task id came twice, insert would keep the first.
  for (size_t i = 0; i < count; ++i)
    if (table[i].parser) m_parsers.insert(std::make_pair(table[i].taskId, table[i].parser));
}

OrboCallBack::~OrboCallBack() { dumpStatistic(); }

// Times of 0 or less add nothing, but their event still counts in the average: two events with 300
// and 0 ms give T:150.
void OrboCallBack::addFirstData(OptionStatistic& stat, const httpengine::RequestDetails* details) {
  const int64_t ms = FirstDataMs(details);
  if (ms > 0) stat.firstDataMs += static_cast<int>(ms);
}

void OrboCallBack::onDelegateComplated(unsigned optionId, const char* header, ParsingObject* body,
                                       const UserTaskInfo* task,
                                       const httpengine::RequestDetails* details) {
  // The login replies and room initialisation carry tokens and session ids:
  // their text never reaches the log.
  const bool secretReply = optionId == orbocast::ORBOOPT_LOGIN_GET_TOKEN ||
                           optionId == orbocast::ORBOOPT_LOGIN_VERIFY_TOKEN ||
                           optionId == orbocast::ORBOOPT_INIT_LIVE_ROOM;
  CB_LOG(Util::Log::LOG_DEBUG) << kComplated << " | Option id: " << optionId << " | ["
                               << (details ? details->primaryIp : std::string()) << "] "
                               << FirstDataMs(details)
                               << (secretReply ? std::string() : ReplyTextForLog(body));

  // The first event of an option creates its zeroed entry here. Counting comes before the checks
  // below, so a reply without a task or body is still in the statistics.
  OptionStatistic& stat = m_stats[optionId];
  stat.succeeded += 1;
  addFirstData(stat, details);

  if (!task || !body) {
    CB_LOG(Util::Log::LOG_ERROR) << kComplated << " | Option id: " << optionId
                                 << " | result or pTask not exist!";
    return;
  }
  // Leaving before the wrapper check keeps these requests from being logged as having no wrapper.
  if (optionId == orbocast::ORBOOPT_LOGIN_GET_TOKEN ||
      optionId == orbocast::ORBOOPT_LOGIN_VERIFY_TOKEN || optionId == orbocast::ORBOOPT_LOGOUT)
    return;  // the network plug-in's own requests
  // Option and task name must both match. The same option requested under another name goes on to
  // the parser lookup, where its MyInfo parser answers through the wrapper.
  if (optionId == orbocast::ORBOOPT_GET_MYSELF_INFO && orbocast::TaskNameIs(task, kMyInfoTag)) {
    postMyInfo(body);
    return;
  }
  OrboReqTaskWrap* wrap = static_cast<OrboReqTaskWrap*>(task->taskWrap);
  if (!wrap) {
    CB_LOG(Util::Log::LOG_ERROR)
        << kComplated << " | Option id: " << optionId
        << " | Task wrapper not exist or task id not equal 'request_task'!";
    return;
  }
  // The wrapper's task id picks the parser, not the option id.
  std::map<unsigned, ParsingFunc>::const_iterator it = m_parsers.find(wrap->taskId);
  if (it == m_parsers.end()) {
    CB_LOG(Util::Log::LOG_WARNING) << kComplated << " | Option id: " << optionId
                                   << " cmd: " << wrap->taskId << " not found parsing function!";
    return;
  }
  CB_LOG(Util::Log::LOG_STEP) << kComplated << " | Option id: " << optionId
                              << " cmd: " << wrap->taskId << " item=" << body->getSubCounts();
  // The parser may take the context out of the wrapper but must not delete the wrapper, which
  // onDelegateWillRelease does later.
  it->second(header, body, wrap, m_observer);
}

// The network plug-in's my-information reply: 401, then 403 with the medals.
void OrboCallBack::postMyInfo(ParsingObject* body) {
  // Only a JSON object whose "code" is the number 0 is a good reply: an HTML
  // page, an empty body or a text "code" must not become a 401 with an
  // all-zero record.
  int64_t code = -1;
  if (!body->getSubIntegerByKey("code", &code) || Low32(code) != 0) {
    CB_LOG(Util::Log::LOG_ERROR) << kComplated << " | Option id: " << 3
                                 << " | get my info error:" << ReplyTextForLog(body);
    return;
  }
  // A failed allocation skips only the first post; the medals below are still tried.
  RespMyInfo* info = NewRespArray<RespMyInfo>(1);
  if (info) {
    ConvertMyInfo(body, info);
    // No wrapper is involved here, so there is no context to take over and each of the two posts
    // gets a new one.
    m_observer->Post(IAPP_interface::E_EVENT_HCODE_ORBO_CMD_RESULT, ORBOCMD_GET_MYSELF_INFO, info,
                     1, NewTaskContext(kMyInfoTag), ReleaseRespMsg, DeleteRespArray<RespMyInfo>);
  }
  boost::shared_ptr<ParsingObject> obj = body->getSubObjectByKey("obj");
  boost::shared_ptr<ParsingObject> list =
      obj ? obj->getSubObjectByKey("medalList") : boost::shared_ptr<ParsingObject>();
  const unsigned n = list ? list->getSubCounts() : 0;
  // Without medals there is no second post at all, whereas the MyInfo parser does post an empty
  // "medalList".
  if (n == 0) return;
  RespMedalInfo* medals = NewRespArray<RespMedalInfo>(n);
  if (!medals) return;
  for (unsigned i = 0; i < n; ++i) {
    boost::shared_ptr<ParsingObject> element = list->getSubObjectByIndex(static_cast<int>(i));
    ConvertMedalInfo(element.get(), &medals[i]);
  }
  m_observer->Post(IAPP_interface::E_EVENT_HCODE_ORBO_CMD_RESULT, ORBOCMD_MY_MEDAL_LIST, medals, n,
                   NewTaskContext("get_myselfinfo_medal"), ReleaseRespMsg,
                   DeleteRespArray<RespMedalInfo>);
}

// The cases run from the most to the least informative: a useable body of a named request task,
// then the bare codes for room initialisation, then an empty error post. Without a body, task or
// wrapper the event is only logged, as there is no task id to post under.
void OrboCallBack::onDelegateErrored(unsigned optionId, int code, int subCode, ParsingObject* body,
                                     const UserTaskInfo* task,
                                     const httpengine::RequestDetails* details) {
  OptionStatistic& stat = m_stats[optionId];
  // An error event with code 0 is counted as a success.
  if (code == 0)
    stat.succeeded += 1;
  else
    stat.failed += 1;
  addFirstData(stat, details);

  if (!body || !task) {
    CB_LOG(Util::Log::LOG_ERROR) << kErrored << "| result or task is NULL!";
    return;
  }
  OrboReqTaskWrap* wrap = static_cast<OrboReqTaskWrap*>(task->taskWrap);
  if (!wrap) {
    CB_LOG(Util::Log::LOG_STEP) << kErrored << "| id:" << optionId << " code:" << code
                                << " sub:" << subCode << " [" << ReplyTextForLog(body) << "]";
    return;
  }
  if (body->isUseable() && IsRequestTask(task)) {
    OrboParsingInform::resultAsErrorInfo(body, wrap, m_observer);
    return;
  }
  // Reached when the body is not useable or the task has another name. Both codes travel as plain
  // numbers, code in the payload pointer and subCode in the count, so there is no function to free
  // the payload. Going through intptr_t keeps the sign: -1 reads back as -1.
  if (wrap->taskId == ORBOCMD_INIT_LIVE_ROOM) {
    m_observer->Post(IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR, ORBOCMD_INIT_LIVE_ROOM,
                     reinterpret_cast<void*>(static_cast<intptr_t>(code)),
                     static_cast<uintptr_t>(static_cast<intptr_t>(subCode)), wrap->TakeContext(),
                     ReleaseRespMsg, nullptr);
    return;
  }
  CB_LOG(Util::Log::LOG_ERROR) << kErrored << "| Result is not useable " << ReplyTextForLog(body);
  m_observer->Post(IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR, wrap->taskId, nullptr, 0,
                   wrap->TakeContext(), ReleaseRespMsg, nullptr);
}

// Must run once per task, after its last event: the pointer in the task is not cleared, so a
// second call would delete the wrapper again.
void OrboCallBack::onDelegateWillRelease(unsigned /*optionId*/, const UserTaskInfo* task) {
  if (!IsRequestTask(task) || !task->taskWrap) return;
  delete static_cast<OrboReqTaskWrap*>(task->taskWrap);
}

// One line per option in ascending id order, then the totals. Three events with 1000 ms in all
// print T:333, as the division drops the remainder.
std::string OrboCallBack::statisticText(uint64_t nowTick) const {
  std::ostringstream out;
  int64_t total = 0;
  for (const auto& entry : m_stats) {
    const OptionStatistic& s = entry.second;
    const int events = s.failed + s.succeeded;
    const int average = (s.firstDataMs == 0 || events == 0) ? 0 : s.firstDataMs / events;
    out << "M:" << entry.first << " "
        << "F:" << s.failed << " S:" << s.succeeded << " T:" << average << "\n";
    total += events;
  }
  // At least one second is assumed, which avoids a division by zero. 30 events in 20 seconds give
  // 30 * 60 / 20 = 90 per minute; 5 events in the first half second give 300.
  int64_t seconds = (static_cast<int64_t>(nowTick) - static_cast<int64_t>(m_startTick)) / 1000;
  if (seconds < 1) seconds = 1;
  out << "Count:" << total << " Duration:" << seconds << " "
      << static_cast<uint64_t>(total * 60) / static_cast<uint64_t>(seconds) << " per minute";
  return out.str();
}

void OrboCallBack::dumpStatistic() {
  CB_LOG(Util::Log::LOG_STEP) << "Statistic:\n" << statisticText(GetTickCount64());
}
