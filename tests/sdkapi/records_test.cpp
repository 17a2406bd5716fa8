// The request and upload records.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "OrboRequest.h"
#include "TempFiles.h"

using namespace orbocast;

namespace {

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
    for (size_t i = 0; i < row.reads.size(); ++i) got.push_back(up.readNextChunk(16384, buffer.data()));
    EXPECT_EQ(row.reads, got) << row.size;
    unlink(path.c_str());
  }
}

TEST(RecordsTest, MissingFileHasNoBytes) {
  UploadTaskDetail up("/nonexistent/zavo/file.jpg");
  EXPECT_EQ(0u, up.fileSize);
  char buffer[16];
  EXPECT_EQ(0u, up.readNextChunk(sizeof buffer, buffer));
  // The stream record is made once.
  auto s1 = up.getStream(5, nullptr);
  auto s2 = up.getStream(6, nullptr);
  EXPECT_EQ(s1.get(), s2.get());
  EXPECT_EQ(5u, s1->requestId);
  OrboRequest r;
  r.setUploadFile("/nonexistent/a.jpg");
  ASSERT_TRUE(r.upload);
  r.setUploadFile(nullptr);
  EXPECT_FALSE(r.upload);
}

}  // namespace
