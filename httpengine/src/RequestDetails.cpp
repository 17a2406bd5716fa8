// The exported records and the factory.
#include "HEEngineImpl.h"

namespace httpengine {

RequestDetails::RequestDetails() = default;

// Null texts become empty strings, since building a std::string from null is undefined. The texts
// are copied, but data stays the caller's pointer.
RequestDetails::RequestDetails(uint32_t id, HttpMethod m, const char* u, const char* b,
                               const char* e, void* data)
    : requestId(id),
      userData(data),
      body(b ? b : ""),
      url(u ? u : ""),
      extra(e ? e : ""),
      method(m) {}

// Copies member by member, so both records share the same userData pointer.
RequestDetails::RequestDetails(const RequestDetails& other) = default;
RequestDetails& RequestDetails::operator=(const RequestDetails& other) = default;
RequestDetails::~RequestDetails() = default;

IHttpEngine::IHttpEngine() = default;
IHttpEngine::IHttpEngine(const IHttpEngine& other) = default;
IHttpEngine& IHttpEngine::operator=(const IHttpEngine& other) = default;
IHttpEngine::~IHttpEngine() = default;

// Each call creates a separate engine, deleted when its last shared reference goes.
boost::shared_ptr<IHttpEngine> HttpEngineFactory::createHttpEngine() {
  return boost::shared_ptr<IHttpEngine>(new HEEngineImpl());
}

}  // namespace httpengine
