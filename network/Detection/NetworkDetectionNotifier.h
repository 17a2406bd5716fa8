// What the detection and the ping report to the network controller.
#pragma once

class INetworkDetectionNotifier {
 public:
  virtual ~INetworkDetectionNotifier() {}
  // A NetworkConnectState, on the detection thread.
  virtual void onNotifierConnectState(int state) = 0;
  // 0 success, 1 failure, on a ping worker thread.
  virtual void onNotifierNetworkPing(int code) = 0;
};
