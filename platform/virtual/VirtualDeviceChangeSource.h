#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/IDeviceChangeSource.h"
#include "system/ThreadSafety.h"

class VirtualDevice;

// Device changes of the virtual bus: whoever plugs a virtual tablet in or
// out (a scenario's thread, a test) posts it here, and the sink hears of it
// on that thread, as the system's device events would tell of a real one.
//
// Threads: Post on any thread; Start and Stop on the owner's. m_mutex guards
// the sink and the count of posts running; the sink itself runs without the
// lock, and Stop waits for a running one to end.
class VirtualDeviceChangeSource final : public IDeviceChangeSource {
 public:
  ~VirtualDeviceChangeSource() override;

  void Start(Sink sink) override;
  void Stop() override;

  // Tells the sink, if started, of one event.
  void Post(const DeviceChangeEvent& event);
  // A device was plugged in (arrived) or pulled out: one event for each of
  // its nodes (HID interfaces, vendor USB interfaces, its GATT device).
  void PostDevice(const VirtualDevice& device, bool arrived);

 private:
  Mutex m_mutex;
  std::condition_variable m_idle;
  std::shared_ptr<Sink> m_sink GUARDED_BY(m_mutex);
  int m_running GUARDED_BY(m_mutex) = 0;  // posts telling the sink now
};
