/*
 * Turns the client's event callbacks into records a test can wait for and read, keeps the
 * process's log lines for searching, and runs a platform server around each test. Callbacks end in
 * Listener::add, which stores the record and wakes waitReleases under one lock. SetUp starts the
 * server and resets the global settings; a test may then change them before startManager makes the
 * manager, attaches the listener and starts it. TearDown undoes this in reverse and resets the
 * settings again.
 */
#include "sdk_fixture.h"

#include <chrono>

namespace sdktest {

Listener::Listener(orbocast::IOrbocast& o) : m_orbo(o) {
  o.OnDelegateComplated += std::make_pair(this, &Listener::onComplated);
  o.OnDelegateErrored += std::make_pair(this, &Listener::onErrored);
  o.OnDelegateWillRelease += std::make_pair(this, &Listener::onWillRelease);
}

Listener::~Listener() { detach(); }

// The flag lets a test detach early and the destructor call this again without effect. The pairs
// removed must equal those added in the constructor. The flag is not under m_lock, so calls must
// not overlap.
void Listener::detach() {
  if (m_detached) return;
  m_detached = true;
  m_orbo.OnDelegateComplated -= std::make_pair(this, &Listener::onComplated);
  m_orbo.OnDelegateErrored -= std::make_pair(this, &Listener::onErrored);
  m_orbo.OnDelegateWillRelease -= std::make_pair(this, &Listener::onWillRelease);
}

bool Listener::waitReleases(size_t n, int ms) {
  std::unique_lock<std::mutex> lk(m_lock);
  // The count runs from the listener's construction, not from this call: after two releases,
  // waiting for 2 returns at once and the next one needs 3. A time-out gives false.
  return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_releases >= n; });
}

std::vector<Delivered> Listener::events() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_events;
}

std::vector<Delivered> Listener::of(const std::string& kind) {
  std::lock_guard<std::mutex> lk(m_lock);
  std::vector<Delivered> out;
  for (const Delivered& d : m_events)
    if (d.kind == kind) out.push_back(d);
  return out;
}

size_t Listener::releases() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_releases;
}

// Count and record change under the same lock, so once waitReleases sees n releases their records
// are in m_events too. The lock is dropped before notifying so that a woken waiter can take it.
void Listener::add(Delivered&& d) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (d.kind == "release") ++m_releases;
    m_events.push_back(std::move(d));
  }
  m_cv.notify_all();
}

void Listener::onComplated(unsigned option, const char* header, orbocast::ParsingObject* body,
                           const orbocast::UserTaskInfo* t,
                           const httpengine::RequestDetails* details) {
  Delivered d;
  d.kind = "complated";
  d.option = option;
  // Text is copied into the record, so it stays readable after the callback returns. taskWrap is
  // kept as a bare pointer for comparison.
  d.task = t ? t->name : "";
  d.taskWrap = t ? t->taskWrap : nullptr;
  d.useable = body && body->isUseable();
  d.body = body ? body->getOriginString() : "";
  d.error = body ? body->getErrorMessage() : "";
  d.header = header ? header : "";
  d.hasDetails = details != nullptr;
  add(std::move(d));
}

void Listener::onErrored(unsigned option, int code, int subCode, orbocast::ParsingObject* body,
                         const orbocast::UserTaskInfo* t,
                         const httpengine::RequestDetails* details) {
  Delivered d;
  d.kind = "errored";
  d.option = option;
  d.code = code;
  d.subCode = subCode;
  d.task = t ? t->name : "";
  d.taskWrap = t ? t->taskWrap : nullptr;
  // A null body counts as not useable with empty text. The header and error fields keep their
  // defaults for this kind.
  d.useable = body && body->isUseable();
  d.body = body ? body->getOriginString() : "";
  d.hasDetails = details != nullptr;
  add(std::move(d));
}

void Listener::onWillRelease(unsigned option, const orbocast::UserTaskInfo* t) {
  Delivered d;
  d.kind = "release";
  d.option = option;
  d.task = t ? t->name : "";
  d.taskWrap = t ? t->taskWrap : nullptr;
  add(std::move(d));
}

LogCapture& LogCapture::instance() {
  // The static makes the installation happen once, and the object is not deleted, so the logger
  // can use it until the process ends.
  static LogCapture* capture = [] {
    LogCapture* c = new LogCapture();
    Util::Log::initialize(0, Util::Log::LOG_DEBUG, "sdkapi_tests", L"", c);
    return c;
  }();
  return *capture;
}

void LogCapture::onLogLine(int, const std::string& line) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_lines.push_back(line);
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_lines;
}

bool LogCapture::contains(const std::string& text) {
  std::lock_guard<std::mutex> lk(m_lock);
  for (const std::string& l : m_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_lines.clear();
}

orbocast::UserTaskInfo task(const char* name, void* wrap) {
  orbocast::UserTaskInfo t;
  // A name longer than the field is cut to fit and still terminated.
  std::snprintf(t.name, sizeof t.name, "%s", name);
  t.taskWrap = wrap;
  return t;
}

void SdkTest::SetUp() {
  // The capture is shared by the whole process, so lines of earlier tests must go first.
  LogCapture::instance().clear();
  ASSERT_TRUE(server.start());
  orbocast::OrboSettings::setApiBase(server.baseUrl().c_str());
  orbocast::OrboSettings::setCaFile(nullptr);
  orbocast::OrboSettings::setTimeouts(0, 0);
  orbocast::OrboSettings::setRequestTimeLimit(0);
}

void SdkTest::startManager() {
  orbo = orbocast::OrboFactory::getOrbocast();
  ASSERT_TRUE(orbo);
  // Attached before start, so that no early event is missed.
  listener.reset(new Listener(*orbo));
  ASSERT_EQ(0, orbo->start());
}

void SdkTest::TearDown() {
  // orbo is null when the test did not call startManager. The listener goes before the manager
  // because it holds a reference to it and unregisters in its destructor.
  if (orbo) orbo->stop();
  listener.reset();
  orbo.reset();
  server.stop();
  orbocast::OrboSettings::setApiBase(nullptr);
  orbocast::OrboSettings::setCaFile(nullptr);
  orbocast::OrboSettings::setTimeouts(0, 0);
  orbocast::OrboSettings::setRequestTimeLimit(0);
}

}  // namespace sdktest
