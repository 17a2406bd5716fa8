// IOrboLiveRoom: the live-room plug-in's component, registered as
// "core_OrboLiveRoom". The main window finds it by name before each call,
// does nothing when it is absent, and calls on the UI thread. Room ids are
// 64-bit end to end. The virtual slots keep this order; there is no virtual
// destructor.
#pragma once

#include <windows.h>

#include <cstdint>

#include <ui/UIBase.h>

class IOrboLiveRoom {
 public:
  // Creates the room window inside `parent` when there is none and starts
  // entering the room; false when the window could not be made (the room
  // then shows its failure box and sends the main window back to the hall).
  virtual bool EnterLiveRoom(HWND parent, int64_t roomId, DuiLib::CDuiString roomName) = 0;
  // Lays the room window out again below the main window's title area.
  virtual void ResizeLiveRoom() = 0;
  // Leaves the room and destroys the room window; GetLiveRoomId gives 0 after.
  virtual void ExitLiveRoom() = 0;
  virtual void ShowLiveRoom(bool show) = 0;
  // The hosted room's id, 0 without a room window.
  virtual int64_t GetLiveRoomId() = 0;
  virtual bool ChangeLiveRoom(int64_t roomId) = 0;
  virtual void OnAddFollowMasterResult(int code, DuiLib::CDuiString message) = 0;
  virtual void OnDeleteFollowMasterResult(int code, DuiLib::CDuiString message) = 0;
  // Reasons 5 (live room) and 6 (under the player) enter the room again.
  virtual void OnLoginFinished(int reason) = 0;

 protected:
  ~IOrboLiveRoom() = default;
};
