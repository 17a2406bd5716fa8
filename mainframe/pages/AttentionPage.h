// The follow page of the personal centre: the hosts the user follows as
// picture tiles, or, when the user follows nobody, recommended hosts with a
// follow button. A tile's picture asks the hall window to enter the host's
// room; a manage mode puts a delete button on every followed tile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pages/AcountPage.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

namespace mainframe {

class CTileLayoutExUI;

// The slots of a tile, whichever kind it is.
class IAttentionItem {
 public:
  virtual void SetCountText(const wchar_t* text) = 0;
  virtual void SetLiveState(bool live) = 0;
  virtual void SetAvatar(const wchar_t* path) = 0;
  virtual void SetName(const wchar_t* text) = 0;
  virtual void SetInnerTags(DuiLib::CControlUI* tile) = 0;
  virtual void SetFollowed(bool followed) = 0;
  virtual bool IsFollowed() = 0;
  virtual const RespMasterInfo* GetRecord() = 0;
  virtual bool IsRecommend() = 0;

 protected:
  ~IAttentionItem() = default;
};

// The i-th child of a container control, or null.
DuiLib::CControlUI* ChildAt(DuiLib::CControlUI* parent, int index);
// Follows a path of child positions from a control.
DuiLib::CControlUI* ChildPath(DuiLib::CControlUI* root, std::initializer_list<int> path);

// A followed host, from "Acount/attitem.xml".
class CAttentionItemCtrl : public DuiLib::CContainerUI, public IAttentionItem {
 public:
  explicit CAttentionItemCtrl(DuiLib::CPaintManagerUI* manager);
  const wchar_t* GetClass() const override { return L"CAttentionItemCtrl"; }
  void* GetInterface(const wchar_t* name) override;

  void SetCountText(const wchar_t* text) override;
  void SetLiveState(bool live) override;
  void SetAvatar(const wchar_t* path) override;
  void SetName(const wchar_t* text) override;
  void SetInnerTags(DuiLib::CControlUI* tile) override;
  void SetFollowed(bool) override {}
  bool IsFollowed() override { return false; }
  const RespMasterInfo* GetRecord() override {
    return reinterpret_cast<const RespMasterInfo*>(GetTag());
  }
  bool IsRecommend() override { return false; }
  virtual void SetCountIcon(bool live);
  DuiLib::CControlUI* DeleteButton() const { return m_delete; }

 private:
  DuiLib::CControlUI* m_avatar = nullptr;
  DuiLib::CControlUI* m_overlay = nullptr;
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CControlUI* m_live = nullptr;
  DuiLib::CControlUI* m_countIcon = nullptr;
  DuiLib::CControlUI* m_count = nullptr;
  DuiLib::CControlUI* m_delete = nullptr;
};

// A recommended host, from "Acount/atttj.xml".
class CRecommendAttentionItemCtrl : public DuiLib::CContainerUI, public IAttentionItem {
 public:
  explicit CRecommendAttentionItemCtrl(DuiLib::CPaintManagerUI* manager);
  const wchar_t* GetClass() const override { return L"CRecommendAttentionItemCtrl"; }
  void* GetInterface(const wchar_t* name) override;

  void SetCountText(const wchar_t*) override {}
  void SetLiveState(bool live) override;
  void SetAvatar(const wchar_t* path) override;
  void SetName(const wchar_t* text) override;
  void SetInnerTags(DuiLib::CControlUI* tile) override;
  void SetFollowed(bool followed) override;
  bool IsFollowed() override { return m_followed; }
  const RespMasterInfo* GetRecord() override {
    return reinterpret_cast<const RespMasterInfo*>(GetTag());
  }
  bool IsRecommend() override { return true; }

 private:
  DuiLib::CControlUI* m_live = nullptr;
  DuiLib::CControlUI* m_avatar = nullptr;
  DuiLib::CControlUI* m_overlay = nullptr;
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CControlUI* m_follow = nullptr;
  bool m_followed = false;
};

class CAttentionPage : public CAcountPageBase, public IPagePictureSink {
 public:
  CAttentionPage();
  ~CAttentionPage() override;
  const wchar_t* GetWindowClassName() const override { return L"CAttentionPage"; }

  void Reload();
  void ClearList();
  void GetAttentionList();
  void GetRecommendMasters();
  bool SendAttention2Remote(int64_t hostId, bool remove);
  // The page keeps its own copy of the records while its tiles show them.
  void OnResponseAttentionMasterResult(int count, const RespMasterInfo* records);
  void OnRecommendMastersResult(int count, const RespMasterInfo* records);
  void GetAvatar(const RespMasterInfo& record);
  void SwapViewMode(bool manage);

  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnPictureReady(const std::wstring& url, const std::wstring& file) override;

  CTileLayoutExUI* List() const { return m_list; }
  const std::map<int64_t, std::wstring>& FollowedSet() const { return m_followed; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"Acount\\attention.xml"; }
  void InitWindow() override;

 private:
  // The tile a control's tag names, when that tile is still in the list.
  IAttentionItem* TileOf(DuiLib::CControlUI* sender);
  void EnterRoomOf(const RespMasterInfo* record);

  DuiLib::CControlUI* m_noAttention = nullptr;
  DuiLib::CControlUI* m_hasAttention = nullptr;
  DuiLib::CControlUI* m_attLayout = nullptr;
  CTileLayoutExUI* m_list = nullptr;
  std::map<int64_t, std::wstring> m_followed;
  DuiLib::CControlUI* m_manager = nullptr;
  DuiLib::CControlUI* m_nextGroup = nullptr;
  DuiLib::CControlUI* m_finish = nullptr;
  DuiLib::CControlUI* m_tip = nullptr;
  std::vector<RespMasterInfo> m_followRecords;
  std::vector<RespMasterInfo> m_recommendRecords;
};

// The records of a result as a whole copy; none when the count is below 1
// or its byte size would not fit in 32 bits.
std::vector<RespMasterInfo> CopyMasterRecords(int count, const RespMasterInfo* records);

}  // namespace mainframe
