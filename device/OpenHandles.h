#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device/IHidBackend.h"
#include "device/IUsbBackend.h"
#include "system/ThreadSafety.h"

// The handles of the open connection, shared by the device worker, which
// opens and closes them, and the vendor command channel, which any thread
// uses (the operator's dialog on the GUI thread, the probe).
//
// m_mutex guards the three handles. The worker holds it only to install or
// take away a handle; a command holds it for its whole call. So a command
// never sees a handle that is being closed or replaced: the worker waits for
// the command to end before taking the handle away. The worker reads through
// the handles it installed without the lock (the pointers Set* return; no
// other thread changes them). Nothing else is done under the lock: no
// callback, no wait for another lock.
class OpenHandles {
 public:
  // --- The worker. Each Set* replaces the handle and returns it, for the
  // worker to use without the lock until it takes the handle away; the old
  // one is closed outside the lock.
  IHidDevice* SetCommandHandle(std::unique_ptr<IHidDevice> handle);
  IHidDevice* SetReadHandle(std::unique_ptr<IHidDevice> handle);
  IUsbDevice* SetUsbInterface(std::unique_ptr<IUsbDevice> device);
  // Take the handles away: the caller closes them, outside the lock.
  std::unique_ptr<IUsbDevice> TakeUsbInterface();
  // The read handle, then the command handle.
  std::pair<std::unique_ptr<IHidDevice>, std::unique_ptr<IHidDevice>> TakeHidHandles();

  // --- Any thread: the vendor command channel. Each returns a result text.
  // A feature report through the command collection.
  std::u16string SendFeatureCommand(uint16_t command, int32_t value);
  // Vendor string `index` as a hex dump, over HID when a read handle is
  // open, else over the vendor USB interface.
  std::u16string DumpStringIndex(uint16_t index);
  // A read in flight on the read handle or the vendor interface returns at
  // once (see IHidDevice::WakeRead); at a stop.
  void WakeRead();

 private:
  Mutex m_mutex;
  std::unique_ptr<IHidDevice> m_commandHandle GUARDED_BY(m_mutex);
  std::unique_ptr<IHidDevice> m_readHandle GUARDED_BY(m_mutex);
  std::unique_ptr<IUsbDevice> m_usbInterface GUARDED_BY(m_mutex);
};
