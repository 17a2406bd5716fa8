// Hooks into the kernel stand-in that only tests set, to make races happen
// at a known point. Production code never sets them.
#pragma once

#include <string>

namespace win32 {
namespace detail {

// Called by the recursive delete after it has listed a folder and before it
// deletes the entries listed, with the folder's native path. nullptr: none.
using DeleteListedHook = void (*)(const std::string& folder);
void SetDeleteListedHookForTest(DeleteListedHook hook);

}  // namespace detail
}  // namespace win32
