// Network adapter information from /sys/class/net and getifaddrs. Adapters
// are listed in interface-index order; loopback is left out.
#pragma once

#include <string>

#include "win32/types.h"

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define IF_TYPE_IEEE80211 71

typedef struct {
  char String[4 * 4];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  int64_t LeaseObtained;
  int64_t LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

// ERROR_BUFFER_OVERFLOW with the needed size in *size when the buffer is too
// small; ERROR_NO_DATA when there is no adapter. Every record and address
// string lives inside the caller's buffer.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapter_info, PULONG size);

// Signals overlapped->hEvent (an event handle) once the machine's IPv4
// addresses change, and returns ERROR_IO_PENDING. Without an overlapped
// record the call blocks until the change. CancelIPChangeNotify stops a
// pending notification.
DWORD NotifyAddrChange(PHANDLE handle, LPOVERLAPPED overlapped);
BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped);

// Network reachability: true with NETWORK_ALIVE_LAN when an adapter other
// than loopback is up and has an IPv4 address; false with last error 0 when
// none is.
#define NETWORK_ALIVE_LAN 0x00000001
#define NETWORK_ALIVE_WAN 0x00000002
#define NETWORK_ALIVE_AOL 0x00000004
BOOL IsNetworkAlive(LPDWORD flags);

// NetBIOS adapter status, just what identifies the machine: NCBENUM lists
// the adapters (one LANA per adapter of GetAdaptersInfo, the one that best
// identifies the machine first: up, physical, with a maker-assigned address,
// by name), NCBRESET succeeds, NCBASTAT gives the adapter's hardware address.
#define NCBNAMSZ 16
#define MAX_LANA 254
#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBENUM 0x37
#define NRC_GOODRET 0x00
#define NRC_BUFLEN 0x01
#define NRC_ILLCMD 0x03
#define NRC_BRIDGE 0x23

typedef struct _NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  PUCHAR ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[NCBNAMSZ];
  UCHAR ncb_name[NCBNAMSZ];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void (*ncb_post)(struct _NCB*);
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[18];
  HANDLE ncb_event;
} NCB, *PNCB;

typedef struct _LANA_ENUM {
  UCHAR length;
  UCHAR lana[MAX_LANA + 1];
} LANA_ENUM, *PLANA_ENUM;

typedef struct _ADAPTER_STATUS {
  UCHAR adapter_address[6];
  UCHAR rev_major;
  UCHAR reserved0;
  UCHAR adapter_type;
  UCHAR rev_minor;
  WORD duration;
  WORD frmr_recv;
  WORD frmr_xmit;
  WORD iframe_recv_err;
  WORD xmit_aborts;
  DWORD xmit_success;
  DWORD recv_success;
  WORD iframe_xmit_err;
  WORD recv_buff_unavail;
  WORD t1_timeouts;
  WORD ti_timeouts;
  DWORD reserved1;
  WORD free_ncbs;
  WORD max_cfg_ncbs;
  WORD max_ncbs;
  WORD xmit_buf_unavail;
  WORD max_dgram_size;
  WORD pending_sess;
  WORD max_cfg_sess;
  WORD max_sess;
  WORD max_sess_pkt_size;
  WORD name_count;
} ADAPTER_STATUS, *PADAPTER_STATUS;

UCHAR Netbios(PNCB ncb);

namespace win32 {

// Reads adapters from another sysfs tree (tests); empty restores
// /sys/class/net.
void SetNetSysfsRoot(const std::string& root);

}  // namespace win32
