// The request and upload records.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "OrboRequest.h"
#include "TempFiles.h"

using namespace orbocast;

namespace {

// Each OrboRequest takes the next id when it is constructed, so the order of declaration matters
// and a request made between a and c would break the differences. The first id is left open,
// except that it is not 0.
TEST(RecordsTest, RequestIdsIncreaseByOne) {
  OrboRequest a;
  OrboRequest b;
  OrboRequest c;
  EXPECT_NE(0u, a.requestId);
  EXPECT_EQ(a.requestId + 1, b.requestId);
  EXPECT_EQ(b.requestId + 1, c.requestId);
  EXPECT_EQ(0u, a.freshConnection);
  EXPECT_EQ('\0', a.taskInfo.name[0]);
  EXPECT_EQ(nullptr, a.taskInfo.taskWrap);
}

// A short write clears the path, and the caller's ASSERT_FALSE turns that into a failure.
std::string makeFile(size_t size) {
  std::string path;
  int fd = zavo_test::MakeTempFile("zavo-upload", &path);
  std::string data(size, 'z');
  if (fd >= 0) {
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(size)) path.clear();
    close(fd);
  }
  return path;
}

// A full chunk does not mark the end of the file; a read of 0 does. So 40000 bytes give 16384 +
// 16384 + 7232 and then 0, and exactly 16384 bytes still need a second read.
TEST(RecordsTest, UploadReadsTheFileInChunks) {
  struct Row {
    size_t size;
    std::vector<unsigned> reads;  // results of successive 16384-byte reads
  } rows[] = {
      {100, {100, 0}},
      {40000, {16384, 16384, 7232, 0}},
      {16384, {16384, 0}},
      {0, {0}},
  };
  for (const Row& row : rows) {
    std::string path = makeFile(row.size);
    ASSERT_FALSE(path.empty());
    UploadTaskDetail up(path.c_str());
    EXPECT_EQ(row.size, up.fileSize);
    std::vector<char> buffer(16384);
    std::vector<unsigned> got;
    for (size_t i = 0; i < row.reads.size(); ++i)
      got.push_back(up.readNextChunk(16384, buffer.data()));
    EXPECT_EQ(row.reads, got) << row.size;
    unlink(path.c_str());
  }
}

// Sizes are 64-bit: a file of 4 GiB and more (sparse here) used to wrap to
// its size modulo 4 GiB.
TEST(RecordsTest, UploadOfFourGibibytesAndMoreKeepsItsSize) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zavo-upload-big-XXXXXX";
  int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  // 4294967296 + 100 = 4294967396 bytes, which does not fit in 32 bits.
  const uint64_t size = (uint64_t{1} << 32) + 100;
  const char tail[] = "0123456789";
  // ftruncate makes the length as a hole, and pwrite fills just the last ten bytes, leaving out
  // the terminator of tail.
  const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       pwrite(fd, tail, 10, static_cast<off_t>(size - 10)) == 10;
  close(fd);
  if (written) {
    UploadTaskDetail up(path.c_str());
    EXPECT_EQ(size, up.fileSize);
    // Starting ten bytes before the end avoids reading 4 GiB; a request for 16 bytes then gets 10.
    up.readOffset = size - 10;
    char buffer[16] = {};
    EXPECT_EQ(10u, up.readNextChunk(sizeof buffer, buffer));
    EXPECT_EQ(std::string(tail), std::string(buffer, 10));
    EXPECT_EQ(0u, up.readNextChunk(sizeof buffer, buffer));
  }
  // Removed before the assertion, which would leave the test and the file behind.
  unlink(path.c_str());
  ASSERT_TRUE(written) << "no room for a sparse file in " << path;
}

TEST(RecordsTest, MissingFileHasNoBytes) {
  UploadTaskDetail up("/nonexistent/zavo/file.jpg");
  EXPECT_EQ(0u, up.fileSize);
  char buffer[16];
  EXPECT_EQ(0u, up.readNextChunk(sizeof buffer, buffer));
  // The stream record is made once.
  auto s1 = up.getStream(5, nullptr);
  // The second id is ignored: the record made for 5 comes back.
  auto s2 = up.getStream(6, nullptr);
  EXPECT_EQ(s1.get(), s2.get());
  EXPECT_EQ(5u, s1->requestId);
  OrboRequest r;
  // A path that does not exist still makes an upload; a null path drops it.
  r.setUploadFile("/nonexistent/a.jpg");
  ASSERT_TRUE(r.upload);
  r.setUploadFile(nullptr);
  EXPECT_FALSE(r.upload);
}

}  // namespace
