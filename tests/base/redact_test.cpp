// The redaction helper: one table of inputs and what must come out, and
// the work it does on long hostile texts, counted in instructions.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/Redact.h"

// Every allocation of this program goes through here: while a thread counts,
// the bytes it asks for are added up, whichever code asks.
namespace {
thread_local bool t_counting = false;
thread_local unsigned long long t_allocated = 0;

void* Allocate(size_t n) {
  if (t_counting) t_allocated += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Case {
  const char* input;
  const char* expected;
};

const Case kCases[] = {
    // Query strings and form bodies.
    {"platform=2&usid=abc123&roomId=7", "platform=2&usid=***&roomId=7"},
    {"/c/ping?cmd=ping&sid=XYZ", "/c/ping?cmd=ping&sid=***"},
    {"https://h/login?ppinf=T0K&x=1", "https://h/login?ppinf=***&x=1"},
    {"a=1&password=p%40ss&pwd=1&passwd=2", "a=1&password=***&pwd=***&passwd=***"},
    {"token=abc", "token=***"},
    {"access_token=abc&userToken=def", "access_token=***&userToken=***"},
    {"usid=&next=1", "usid=&next=1"},
    {"Cookie: ppinf58285=abc; path=/", "Cookie: ppinf58285=***; path=/"},
    {"key=STREAMKEY&publishKey=PK", "key=***&publishKey=***"},
    // JSON.
    {R"({"token":"abc","code":0})", R"({"token":"***","code":0})"},
    {R"({"sid":123456,"name":"x"})", R"({"sid":***,"name":"x"})"},
    {R"({"usid" : "a\"b", "n":1})", R"({"usid" : "***", "n":1})"},
    {R"({"obj":{"pushUrl":"rtmp://h/live/k?x=1"}})", R"({"obj":{"pushUrl":"***"}})"},
    {R"({"password":null})", R"({"password":***})"},
    {R"(json={\"usid\":\"abc\",\"t\":1})", R"(json={\"usid\":\"***\",\"t\":1})"},
    // JSON names written with escapes are the names the parser reads.
    {R"({"\u0075sid":"abc","n":1})", R"({"\u0075sid":"***","n":1})"},
    {R"({"\u0055SID":"abc"})", R"({"\u0055SID":"***"})"},
    {R"({"u\u0073id":"abc"})", R"({"u\u0073id":"***"})"},
    {R"({"\u0070\u0061ss\u0057ord" : "p", "n":1})",
     R"({"\u0070\u0061ss\u0057ord" : "***", "n":1})"},
    {R"({"access_\u0074oken":"t"})", R"({"access_\u0074oken":"***"})"},
    {R"({"\u0073id":123,"x":1})", R"({"\u0073id":***,"x":1})"},
    {R"({"my\/token":"t"})", R"({"my\/token":"***"})"},
    {R"({"\ud83d\ude00token":"t"})", R"({"\ud83d\ude00token":"***"})"},
    {R"(json={\"\\u0075sid\":\"abc\",\"t\":1})", R"(json={\"\\u0075sid\":\"***\",\"t\":1})"},
    // Values are masked whatever escapes they hold.
    {R"({"usid":"a\\\"b\u0022c","n":1})", R"({"usid":"***","n":1})"},
    {R"(json={\"usid\":\"a\\\"b\",\"t\":1})", R"(json={\"usid\":\"***\",\"t\":1})"},
    {R"(json={\"u\\u0073id\":\"a\\\"b\\u0022c\",\"t\":1})",
     R"(json={\"u\\u0073id\":\"***\",\"t\":1})"},
    // Whitespace around the colon is what the JSON reader skips: line breaks too.
    {"{\"usid\"\n:\"SECRET\"}", "{\"usid\"\n:\"***\"}"},
    {"{\"usid\":\n\"SECRET\"}", "{\"usid\":\n\"***\"}"},
    {"{\"usid\":\r\n  \"SECRET\"}", "{\"usid\":\r\n  \"***\"}"},
    {"{\n  \"obj\": {\n    \"usid\":\n      \"SECRET\",\n    \"sid\"\r\n      : 123\n  }\n}",
     "{\n  \"obj\": {\n    \"usid\":\n      \"***\",\n    \"sid\"\r\n      : ***\n  }\n}"},
    {"{\"\\u0075sid\"\n:\"SECRET\"}", "{\"\\u0075sid\"\n:\"***\"}"},
    {"{\"\\u0075sid\"\t:\r\"SECRET\"}", "{\"\\u0075sid\"\t:\r\"***\"}"},
    // ... and comments before the value.
    {R"({"usid":/*c*/"SECRET","token"://c
"T"})",
     R"({"usid":/*c*/"***","token"://c
"***"})"},
    // Quotes in comments open no name that hides a later one; an address in a comment is
    // masked where it stands, without taking the comment's end from the JSON reading.
    {"{\"a\":1 /* \" */, \"token\"\n:\"SECRET\"}", "{\"a\":1 /* \" */, \"token\"\n:\"***\"}"},
    {R"({"usid":/*rtmp://h/a/b*/"SECRET"})", R"({"usid":/*rtmp://h/a/***"***"})"},
    {"{\"a\":1 /*\"token\":[\"*/, \"usid\"\n:\"S]SECRET\"}", "{\"a\":1 /*\"token\":***\"}"},
    // Escaped JSON in a string: whitespace written as escapes.
    {R"({"a":"{\"usid\"\n:\"SECRET\"}"})", R"({"a":"{\"usid\"\n:\"***\"}"})"},
    {R"({"a":"{\"usid\":\r\n\"SECRET\"}"})", R"({"a":"{\"usid\":\r\n\"***\"}"})"},
    {R"({"a":"{\"usid\"\u000a:\u000D\"SECRET\"}"})", R"({"a":"{\"usid\"\u000a:\u000D\"***\"}"})"},
    {R"({"a":"{\"u\\u0073id\"\t:\"SECRET\"}"})", R"({"a":"{\"u\\u0073id\"\t:\"***\"}"})"},
    {R"({"a":"{\u0022usid\u0022:\u0022SECRET\u0022}"})",
     R"({"a":"{\u0022usid\u0022:\u0022***\u0022}"})"},
    // Two levels down: the escapes of escapes.
    {R"({"a":"{\"b\":\"{\\\"usid\\\"\\n:\\\"SECRET\\\"}\"}"})",
     R"({"a":"{\"b\":\"{\\\"usid\\\"\\n:\\\"***\\\"}\"}"})"},
    {R"({"a":"{\"b\":\"{\\\"u\\\\u0073id\\\"\\u000A:\\\"SECRET\\\"}\"}"})",
     R"({"a":"{\"b\":\"{\\\"u\\\\u0073id\\\"\\u000A:\\\"***\\\"}\"}"})"},
    // Hex letters of \u escapes, in either case.
    {R"({"to\u006ben":"SECRET"})", R"({"to\u006ben":"***"})"},
    {R"({"TO\u004BEN":"SECRET"})", R"({"TO\u004BEN":"***"})"},
    {R"({"to\u006Ben":"SECRET","sec\u0072\u0065\u0074":"S"})",
     R"({"to\u006Ben":"***","sec\u0072\u0065\u0074":"***"})"},
    {R"(json={\"to\\u006Ben\":\"SECRET\"})", R"(json={\"to\\u006Ben\":\"***\"})"},
    {R"({"\u006b\u0065\u0079":1,"\u004B\u0045\u0059":2})",
     R"({"\u006b\u0065\u0079":***,"\u004B\u0045\u0059":***})"},
    // Query keys inside JSON strings, written with escapes.
    {R"({"url":"http://h/p?a=1&u\u0073id=SECRET"})", R"({"url":"http://h/p?a=1&u\u0073id=***"})"},
    {R"({"url":"http://h/p?to\u006Ben=SECRET&n=1"})", R"({"url":"http://h/p?to\u006Ben=***&n=1"})"},
    {R"({"url":"http://h/p?to\u006ben=SE\u0043RET&n=1"})",
     R"({"url":"http://h/p?to\u006ben=***&n=1"})"},
    {R"({"a":"{\"url\":\"/p?x=1\\u0026usid=SECRET\"}"})",
     R"({"a":"{\"url\":\"/p?x=1\\u0026usid=***\"}"})"},
    // An array or object under a secret name is masked whole.
    {R"({"token":{"type":"t","value":"SECRET"},"n":1})", R"({"token":***,"n":1})"},
    {R"({"key":["SECRET",{"a":"]"}],"n":1})", R"({"key":***,"n":1})"},
    // Escapes that make no secret name stay as they are.
    {R"({"msg":"\u0075sid is a name","n":1})", R"({"msg":"\u0075sid is a name","n":1})"},
    {R"({"\u0075id":"7","\ud800sid":"9"})", R"({"\u0075id":"7","\ud800sid":"9"})"},
    {R"(path C:\u0075sid\x: 1)", R"(path C:\u0075sid\x: 1)"},
    {"{\"msg\":\"usid\\nis a word\",\"n\":\"line\\n\",\"usid_count\":3}",
     "{\"msg\":\"usid\\nis a word\",\"n\":\"line\\n\",\"usid_count\":3}"},
    {R"({"url":"/p?user\u0073id_x=1","\u0075sidx":"2"})",
     R"({"url":"/p?user\u0073id_x=1","\u0075sidx":"2"})"},

    // Percent-encoded JSON in a form value.
    {"json=%7B%22usid%22%3A%22abc%22%2C%22n%22%3A1%7D",
     "json=%7B%22usid%22%3A%22***%22%2C%22n%22%3A1%7D"},
    {"json=%7b%22sid%22%3a123%2c%22n%22%3a1%7d", "json=%7b%22sid%22%3a***%2c%22n%22%3a1%7d"},
    // Free text.
    {"password: hunter2 next", "password: *** next"},
    {"token = abc", "token = ***"},
    // Push addresses keep scheme, host and application.
    {"rtmp://ingest.example:1935/live/stream123?auth=abc&t=1 ok",
     "rtmp://ingest.example:1935/live/*** ok"},
    {"RTMPS://h/app?key=1", "RTMPS://h/app?***"},
    {"rtmp://h/app", "rtmp://h/app"},
    {"push \"rtmp://h/app/name\" done", "push \"rtmp://h/app/***\" done"},
    // Broadcast requests: play key, push host id and push address as query values.
    {"/show/live?cid=7&ckey=K123&ver=2", "/show/live?cid=7&ckey=***&ver=2"},
    {"t=1&hid=rtmp%3A%2F%2Fh%2Flive%2Fn&rtmp=rtmp%3A%2F%2Fh%2Flive%2Fn&hd=1",
     "t=1&hid=***&rtmp=***&hd=1"},
    {"rtmp=rtmp://h/live/name&hd=1", "rtmp=***"},
    {R"({"hid":"x","ckey":"y"})", R"({"hid":"***","ckey":"***"})"},
    // Things that are not secrets stay.
    {"NetworkController::OnLoginApp | Enqueue event type : 0",
     "NetworkController::OnLoginApp | Enqueue event type : 0"},
    {"monkey=1&keyboard=2&tokens_left=3", "monkey=1&keyboard=2&tokens_left=3"},
    {"https://h/c/getCurVersion.action?status=1", "https://h/c/getCurVersion.action?status=1"},
    {"", ""},

    // Comments between a member's name and its colon (a reply the JSON reader
    // refuses is logged raw), also in JSON written inside a string.
    {R"({"usid" /* c */ : "SECRET","n":1})", R"({"usid" /* c */ : "***","n":1})"},
    {"{\"password\" // c\n: \"SECRET\"}", "{\"password\" // c\n: \"***\"}"},
    {"{\"token\"/*\"*/:/*c*/\"SECRET\"}", "{\"token\"/*\"*/:/*c*/\"***\"}"},
    {R"({"a":"{\"usid\" /* c */ : \"SECRET\"}"})", R"({"a":"{\"usid\" /* c */ : \"***\"}"})"},
    {R"({"a":"{\"pwd\" // c\n: \"SECRET\"}"})", R"({"a":"{\"pwd\" // c\n: \"***\"}"})"},
    // Query keys percent-encoded, as the server's parser decodes them.
    {"/p?%74oken=SECRET&n=1", "/p?%74oken=***&n=1"},
    {"/p?pass%77ord=SECRET&n=1", "/p?pass%77ord=***&n=1"},
    {"/p?%75sid=SECRET&n=1", "/p?%75sid=***&n=1"},
    {"/p?%75%73%69%64=SECRET", "/p?%75%73%69%64=***"},
    {R"({"u":"/p?%74oken=SECRET"})", R"({"u":"/p?%74oken=***"})"},
    {R"({"u":"/p?\u002574oken=SECRET"})", R"({"u":"/p?\u002574oken=***"})"},
    // A query value runs to '&', '#', whitespace or the end of its string.
    {"token=AB%2CSECRET&n=1", "token=***&n=1"},
    {"token=AB,SECRET;MORE)X&n=1", "token=***&n=1"},
    {"/p?usid=AB%26SECRET#top", "/p?usid=***#top"},
    {R"({"u":"/p?token=AB%2CSECRET"})", R"({"u":"/p?token=***"})"},
    {R"({"u":"/p?token=AB\"SECRET","n":1})", R"({"u":"/p?token=***","n":1})"},
    {R"({"u":"/p?token=AB\u0022SECRET","n":1})", R"({"u":"/p?token=***","n":1})"},
    {R"({"u":"/p?token=AB\\SECRET","n":1})", R"({"u":"/p?token=***","n":1})"},
    // A query inside a query value: the inner one's encoded '&' ends it.
    {"/login?next=%2Fp%3Ftoken%3DAB%2CSECRET%26n%3D1", "/login?next=%2Fp%3Ftoken%3D***%26n%3D1"},
    // The string a query is written in ends where it ends one level down;
    // the members after it stay.
    {R"({"data":"{\"url\":\"/p?usid=SECRET\",\"roomId\":7}"})",
     R"({"data":"{\"url\":\"/p?usid=***\",\"roomId\":7}"})"},
    // A key inside a secret value: the outer bare value ends at a
    // backslash, the inner query value runs on past it (one level down,
    // to the end of the text).
    {R"({"usid":/x?token=AB\\SECRET\u001B})", R"({"usid":***)"},
    {"usid: q?token=AB;SECRET} n", "usid: *** n"},
    {"password = password = SECRET done", "password = *** = *** done"},
    // Form bodies with nested names.
    {"user[token]=SECRET&user[name]=x", "user[token]=***&user[name]=x"},
    {"user%5Btoken%5D=SECRET&n=1", "user%5Btoken%5D=***&n=1"},
    {"a[b][password]=SECRET&n=1", "a[b][password]=***&n=1"},
    {"user[name]=x&token[]=SECRET", "user[name]=x&token[]=***"},
    // Header lines.
    {"Authorization: Bearer SECRET\r\nHost: h", "Authorization: ***\r\nHost: h"},
    {"proxy-authorization: Basic U0VDUkVU", "proxy-authorization: ***"},
    {R"({"Authorization":"Bearer SECRET"})", R"({"Authorization":"***"})"},
    {"Cookie: a=1; ppinf=SECRET; path=/", "Cookie: a=1; ppinf=***; path=/"},
    // Member names that are not secret stay, also where a line names one.
    {"CChatRoom::HandleRecvData msgtype = 1 action = 2 数据类型错误，放弃该条数据，成员 userId",
     "CChatRoom::HandleRecvData msgtype = 1 action = 2 数据类型错误，放弃该条数据，成员 userId"},
    {"member userId member key member token", "member userId member key member token"},
};

TEST(Redact, Table) {
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Util::Redact::Text(std::string(c.input))) << c.input;
}

TEST(Redact, WideText) {
  EXPECT_EQ(L"用户 usid=*** 房间", Util::Redact::Text(std::wstring(L"用户 usid=秘密 房间")));
}

// A secret whose quotes are spelled by "\u005c" chains: each level down
// makes one more level of escapes, so the name, its colon and the value's
// quotes appear only `depth` levels down.
std::string Chained(const std::string& piece, size_t depth) {
  std::string s = "\\u005c";
  for (size_t k = 0; k < depth; ++k) s += "u005c";
  return s + "u0022" + piece;
}

std::string DeepSecret(size_t depth) {
  return R"({"a":")" + Chained("token", depth) + Chained(":", depth) + Chained("SECRET", depth) +
         Chained("}\"}", depth);
}

TEST(Redact, SecretSpelledDeepIsMasked) {
  // Shallow: read level by level. Deep: past the levels read, the rest of the
  // text is masked.
  for (size_t depth : {0, 3, 12, 4000}) {
    const std::string out = Util::Redact::Text(DeepSecret(depth));
    EXPECT_EQ(std::string::npos, out.find("SECRET")) << depth;
    EXPECT_EQ(0u, out.rfind(R"({"a":")", 0)) << depth;
  }
}

TEST(Redact, LongNamesAreReadByTheirHeadAndTail) {
  const std::string pad(300, 'x');
  EXPECT_EQ("{\"" + pad + "token\":\"***\"}", Util::Redact::Text("{\"" + pad + "token\":\"S\"}"));
  EXPECT_EQ("{\"ppinf" + pad + "\":\"***\"}", Util::Redact::Text("{\"ppinf" + pad + "\":\"S\"}"));
  const std::string plain = "{\"usid" + pad + "\":\"S\",\"" + pad + "key" + pad + "\":1}";
  EXPECT_EQ(plain, Util::Redact::Text(plain));
}

TEST(Redact, HeadCutsAndMasks) {
  using Util::Redact::Head;
  using Util::Redact::Text;
  EXPECT_EQ("usid=***&n=1", Head("usid=SECRET&n=1", 100));
  // The cut ends a value: its head is masked, not left.
  const std::string json = "{\"n\":1,\"token\":\"SECRETSECRET\",\"x\":2}";
  EXPECT_EQ("(36 bytes in all) {\"n\":1,\"token\":\"*** ...", Head(json, 20));
  EXPECT_EQ("(21 bytes in all) a=1&usid=*** ...", Head("a=1&usid=SECRET&n=1xx", 12));
  EXPECT_EQ("(30 bytes in all) {\"a\":\"{\\\"token\\\":\\\"*** ...",
            Head("{\"a\":\"{\\\"token\\\":\\\"SECRET\\\"}\"}", 22));
  // Masked again, as a log record is, the length stays.
  EXPECT_EQ("(36 bytes in all) {\"n\":1,\"token\":\"***", Text(Head(json, 20)));
  // At a character's start: no half of a UTF-8 sequence.
  EXPECT_EQ("(5 bytes in all) ab ...", Head("ab\xe4\xbd\xa0", 3));
}

// User-space instructions this thread runs in fn, counted by the processor:
// the masker cannot leave any of its work out. -1 when the system refuses.
template <typename Fn>
long long CountInstructions(Fn fn) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.size = sizeof(attr);
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd < 0) return -1;
  ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  fn();
  ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
  long long count = -1;
  if (read(fd, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count))) count = -1;
  close(fd);
  return count;
}

std::string Repeat(const std::string& head, const std::string& unit, size_t bytes) {
  std::string s = head;
  while (s.size() < bytes) s += unit;
  return s;
}

struct Shape {
  const char* name;
  const char* head;
  const char* unit;
};

// Texts that made or could make the masker's work grow faster than their
// length: escapes that make new escapes at every level, names spelled with
// escapes at many levels, comments around colons, nested secret objects.
const Shape kCostlyShapes[] = {
    {"u005c", "{\"a\":\"\\u005c", "u005c"},
    {"u005c names", "{\"a\":\"\\u005c", "u005cu0022usid\\u0022:"},
    {"doubled backslashes", "{\"a\":\"", "\\\\"},
    {"escaped names", "\"", "{\\\"\\\\u0075sid\\\":"},
    {"comments before colons", "\"", "\"usid\"/*"},
    {"line comments", "\"", "\"usid\"://"},
    {"nested secrets", "\"", "{\"token\":"},
    {"quotes", "\"", "\"a\":"},
    {"percent names", "/p?", "%74oken=a%2Cb&user[pass%77ord]=c&"},
    {"header lines", "", "Authorization: Bearer x\\u0022\n"},
    {"queries in query values", "", "token="},
    {"secret values naming secrets", "", "password = "},
};

TEST(Redact, WorkGrowsWithTheTextOnly) {
  for (const Shape& shape : kCostlyShapes) {
    const std::string small = Repeat(shape.head, shape.unit, 4 << 10);
    const std::string large = Repeat(shape.head, shape.unit, 64 << 10);
    std::string out;
    const long long a = CountInstructions([&] { out = Util::Redact::Text(small); });
    const long long b = CountInstructions([&] { out = Util::Redact::Text(large); });
    if (a < 0 || b < 0) GTEST_SKIP() << "instruction counter refused: " << std::strerror(errno);
    // 16 times the text: linear work is about 16 times the count (a little
    // more from allocation); a level-by-level rescan would be about 256.
    EXPECT_LT(static_cast<double>(b), 24.0 * static_cast<double>(a))
        << shape.name << ": " << a << " instructions at 4 KB, " << b << " at 64 KB";
    EXPECT_GT(b, a) << shape.name;
  }
}

// Bytes allocated in fn: each level the masker reads down is a new text.
template <typename Fn>
unsigned long long CountAllocated(Fn fn) {
  t_allocated = 0;
  t_counting = true;
  fn();
  t_counting = false;
  return t_allocated;
}

TEST(Redact, MemoryGrowsWithTheTextOnly) {
  for (const Shape& shape : kCostlyShapes) {
    const std::string small = Repeat(shape.head, shape.unit, 4 << 10);
    const std::string large = Repeat(shape.head, shape.unit, 64 << 10);
    std::string out;
    const unsigned long long a = CountAllocated([&] { out = Util::Redact::Text(small); });
    const unsigned long long b = CountAllocated([&] { out = Util::Redact::Text(large); });
    EXPECT_LT(static_cast<double>(b), 24.0 * static_cast<double>(a))
        << shape.name << ": " << a << " bytes allocated at 4 KB, " << b << " at 64 KB";
    EXPECT_GT(b, a) << shape.name;
  }
}

TEST(Redact, SecretKeys) {
  for (const char* k : {"usid", "SID", "ppinf", "Token", "password", "passwd", "pwd", "key",
                        "publishKey", "pushKey", "pushUrl", "ckey", "hid", "rtmp", "Authorization"})
    EXPECT_TRUE(Util::Redact::IsSecretKey(k)) << k;
  for (const char* k :
       {"roomId", "uid", "monkey", "status", "code", "unique", "rtmps", "hidden", "chid"})
    EXPECT_FALSE(Util::Redact::IsSecretKey(k)) << k;
}

}  // namespace
