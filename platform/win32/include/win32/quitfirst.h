// A quit that does not wait behind the posted messages.
#pragma once

#include "win32/types.h"

namespace win32 {

// Sets the quit of the given thread as PostQuitMessage does, except that it
// is handed out before the posted messages that wait, to the next call that
// may take a quit (an unfiltered or thread-only GetMessageW/PeekMessageW
// whose range includes WM_QUIT). PostQuitMessage keeps the Windows order
// (the quit comes once no posted message waits), so a thread that is posted
// to without pause, such as a room window under a chat flood, would never
// see it. For a loop that took a quit meant for the loops around it (a modal
// loop passes it on with this), and for the system's request to end the
// program: a quit never waits behind a backlog. A PostQuitMessage while it
// is pending keeps it first. False when the thread has no message queue.
bool PostQuitFirst(DWORD threadId, int exitCode);

}  // namespace win32
