/*
 * Numbers requests from one process-wide counter and supplies an upload file to the engine piece
 * by piece. The file is measured once, when its UploadTaskDetail is built; afterwards each chunk
 * reopens it at readOffset and moves that offset on, so chunks must be read one after another. A
 * path that cannot be opened leaves fileSize 0, and every read then returns 0.
 */
#include "OrboRequest.h"

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "TextConvert.h"
#include "win32/files.h"

namespace orbocast {

namespace {

std::atomic<uint32_t> g_nextRequestId{1};

// The file named by a UTF-8 path (either separator), opened for binary
// reading.
FILE* openForReading(const std::string& path) {
  wchar_t* wide = nullptr;
  if (lo_Utf82W(&wide, path.c_str()) <= 0 || !wide) {
    std::free(wide);
    return nullptr;
  }
  std::string native = win32::ToNativePath(wide);
  std::free(wide);
  return std::fopen(native.c_str(), "rb");
}

}  // namespace

UploadTaskDetail::UploadTaskDetail(const char* path) : filePath(path ? path : "") {
  FILE* f = filePath.empty() ? nullptr : openForReading(filePath);
  if (!f) return;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t size = ftello(f);
    if (size > 0) fileSize = static_cast<uint64_t>(size);
  }
  std::fclose(f);
}

unsigned UploadTaskDetail::readNextChunk(unsigned bufferSize, void* buffer) {
  if (readOffset >= fileSize || !buffer || bufferSize == 0) return 0;
  FILE* f = openForReading(filePath);
  if (!f) return 0;
  const uint64_t left = fileSize - readOffset;
  // With fileSize 10, readOffset 8 and a 4-byte buffer only 2 bytes are wanted, so a file that
  // grew since it was measured yields no more than fileSize.
  const unsigned want = left < bufferSize ? static_cast<unsigned>(left) : bufferSize;
  size_t got = 0;
  if (fseeko(f, static_cast<off_t>(readOffset), SEEK_SET) == 0)
    got = std::fread(buffer, 1, want, f);
  std::fclose(f);
  readOffset += got;
  return static_cast<unsigned>(got);
}

boost::shared_ptr<httpengine::PostFormStreamData> UploadTaskDetail::getStream(
    unsigned requestId, httpengine::IHttpEngine* engine) {
  // Later calls return the first record and ignore their arguments.
  if (!stream) {
    stream.reset(new httpengine::PostFormStreamData());
    stream->requestId = requestId;
    stream->engine = engine;
    stream->userData = nullptr;
  }
  return stream;
}

OrboRequest::OrboRequest() : requestId(g_nextRequestId.fetch_add(1)), taskInfo() {}

void OrboRequest::setUploadFile(const char* path) {
  upload.reset();
  if (path) upload.reset(new UploadTaskDetail(path));
}

}  // namespace orbocast
