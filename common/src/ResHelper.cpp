/*
 * Keeps the core's resource manager for later callers; a null core or failed query leaves the
 * stored pointer unchanged.
 */
#include "ResHelper.h"

void CResHelper::InitResManager(IAPP_interface::IAppCore* core) {
  if (!core) return;
  void* component = nullptr;
  if (core->QueryComponent(L"call_orborccore", &component) == 0 && component)
    m_pResMgr = static_cast<RcMgr::IRcMgr*>(component);
}

void CResHelper::UnInitResManager() { m_pResMgr = nullptr; }

RcMgr::IRcMgr* CResHelper::GetResManager() const { return m_pResMgr; }
