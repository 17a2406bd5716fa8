// The records of one request: OrboRequest (made by a builder, queued by the
// manager) and UploadTaskDetail (a file streamed into a multipart request).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "IHttpEngine.h"
#include "OrboDefine.h"

namespace orbocast {

class UploadTaskDetail {
 public:
  // Measures the file (size 0 when it cannot be opened). Path in UTF-8.
  explicit UploadTaskDetail(const char* path);

  // Next bytes from readOffset into buffer; 0 at the end or on error. The
  // file is opened and closed for every chunk.
  unsigned readNextChunk(unsigned bufferSize, void* buffer);
  // The stream record handed to the engine, made on first use.
  boost::shared_ptr<httpengine::PostFormStreamData> getStream(unsigned requestId,
                                                              httpengine::IHttpEngine* engine);

  // 64-bit: a file of 4 GiB or more must not wrap to a small size.
  uint64_t readOffset = 0;
  uint64_t fileSize = 0;
  std::string filePath;
  boost::shared_ptr<httpengine::PostFormStreamData> stream;
};

// Ordered (key, value) form parts: handed to the engine as parts, never
// joined and split again.
typedef std::vector<std::pair<std::string, std::string>> FormParts;

class OrboRequest {
 public:
  OrboRequest();
  void setUploadFile(const char* path);

  uint32_t optionId = 0;
  uint32_t requestId;  // process-wide counter, first id 1
  UserTaskInfo taskInfo;
  httpengine::HttpMethod method = httpengine::HM_GET;
  std::string url;
  std::string body;  // the joined form text: for comparison only, never sent for forms
  std::string responseBody;
  std::string responseHeader;
  std::map<std::string, std::string> headers;
  std::string uploadFieldName;
  boost::shared_ptr<UploadTaskDetail> upload;
  uint32_t freshConnection = 0;
  FormParts formParts;  // the parts of an HM_POST_FORM request
  // The duplicate key of a form request (CSDKManager::sameKey), made once
  // when it is queued. Under the manager lock.
  std::string formKey;
  // Its final event (complete or failure) has fired; its release may still be
  // due. Under the manager lock.
  bool ended = false;
};

typedef boost::shared_ptr<OrboRequest> OrboRequestPtr;

}  // namespace orbocast
