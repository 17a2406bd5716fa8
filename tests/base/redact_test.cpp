// The redaction helper: one table of inputs and what must come out.
#include <gtest/gtest.h>

#include "util/Redact.h"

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
};

TEST(Redact, Table) {
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Util::Redact::Text(std::string(c.input))) << c.input;
}

TEST(Redact, WideText) {
  EXPECT_EQ(L"用户 usid=*** 房间", Util::Redact::Text(std::wstring(L"用户 usid=秘密 房间")));
}

TEST(Redact, SecretKeys) {
  for (const char* k : {"usid", "SID", "ppinf", "Token", "password", "passwd", "pwd", "key",
                        "publishKey", "pushUrl", "ckey", "hid", "rtmp"})
    EXPECT_TRUE(Util::Redact::IsSecretKey(k)) << k;
  for (const char* k :
       {"roomId", "uid", "monkey", "status", "code", "unique", "rtmps", "hidden", "chid"})
    EXPECT_FALSE(Util::Redact::IsSecretKey(k)) << k;
}

}  // namespace
