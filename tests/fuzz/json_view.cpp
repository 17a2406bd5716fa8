// libFuzzer target: the server API client's JSON reply view. The input is a
// reply body; every accessor is tried on the root and, a bounded number of
// levels down, on every member by key and by position.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ParsingObject.h"

namespace {

using orbocast::ParsingObject;

const char* const kKeys[] = {"code", "msg", "obj", "data", "list", "id", "", "0"};

void Walk(const ParsingObject& v, int depth, int* budget) {
  if (--*budget < 0) return;
  v.isUseable();
  v.getErrorMessage();
  v.getOriginString();
  v.getKeyName();
  v.asAString();
  v.asANumberic();
  v.asABool();
  for (const char* key : kKeys) {
    v.getSubNumbericByKey(key);
    v.getSubStringByKey(key);
    v.getSubDoubleByKey(key);
    v.getSubBooleanByKey(key);
    v.getSubObjectByKey(key);
  }
  const int count = static_cast<int>(v.getSubCounts());
  for (int i = -1; i <= count && *budget > 0; ++i) {
    const std::string name = v.getKeyName(i);
    v.getSubNumbericByIndex(i);
    v.getSubStringByIndex(i);
    v.getSubDoubleByIndex(i);
    v.getSubBooleanByIndex(i);
    boost::shared_ptr<ParsingObject> sub = v.getSubObjectByIndex(i);
    if (sub && depth < 8) Walk(*sub, depth + 1, budget);
    if (!name.empty() && depth < 8) {
      boost::shared_ptr<ParsingObject> byKey = v.getSubObjectByKey(name.c_str());
      if (byKey) Walk(*byKey, depth + 1, budget);
    }
  }
  struct Counter {
    static void Visit(boost::shared_ptr<ParsingObject> member, void* user) {
      if (member) member->asAString();
      ++*static_cast<int*>(user);
    }
  };
  int visited = 0;
  v.enumAllSub(&Counter::Visit, &visited);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParsingObject root(text.c_str());
  int budget = 2000;
  Walk(root, 0, &budget);
  ParsingObject copy(root);
  copy = root;
  copy.json();
  return 0;
}
