#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/IUsbBackend.h"
#include "platform/virtual/VirtualModel.h"
#include "system/ThreadSafety.h"

// One request a virtual tablet received.
struct VirtualRequest {
  enum class Kind { HidString, UsbControl, Feature, GattWrite };
  Kind kind = Kind::HidString;
  int index = 0;               // string index (HidString, UsbControl); command code (GattWrite)
  UsbSetup setup;              // UsbControl
  std::size_t length = 0;      // buffer length of the request (UsbControl: wLength)
  std::vector<uint8_t> bytes;  // Feature: the report; GattWrite: the value written
};

// A virtual tablet on the virtual bus: it answers string requests from its
// model, records every request, and queues the reports its scenario sends
// until the host reads them.
//
// Thread-safe: the scenario's thread, the device worker and the GUI thread
// all use it. Each plug-in starts a new "generation"; handles opened in an
// earlier one fail with ENODEV, like the nodes of an unplugged device.
//
// A model with answerDelayMs stalls: each string request waits that long
// before its answer, but never longer than a real request would wait
// (kRequestTimeoutMs): a longer stall fails the request with ETIMEDOUT when
// that time is up. An unplug ends the wait at once. A Bluetooth model sends
// its command replies that much later, from a thread of its own.
class VirtualDevice {
 public:
  using RequestObserver = std::function<void(const std::string& device, const VirtualRequest&)>;

  // What a host's request to a real tablet waits at most (a USB control
  // transfer's time-out).
  static constexpr int kRequestTimeoutMs = 1000;

  explicit VirtualDevice(VirtualModel model, std::string instance);
  // Ends the delayed replies' thread (their replies are dropped).
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  const VirtualModel& model() const { return m_model; }
  const std::string& instance() const { return m_instance; }

  void Plug();
  void Unplug();
  bool plugged() const;
  uint64_t generation() const;
  // Whether a model with answerDelayMs is holding an answer back right now:
  // a string request waits in it, or a Bluetooth reply is not sent yet. Tests
  // wait for it to know that a request is in flight.
  bool answerHeldBack() const;

  // Queues one report (kept when the host is slow, up to a bound; beyond it
  // the oldest is dropped, as a kernel's report buffer does). A Bluetooth
  // model notifies it on its pen-data characteristic instead (a 12-byte
  // report as the 14-byte notification that carries it, other lengths as
  // they are), on the caller's thread.
  void PushReport(const std::vector<uint8_t>& report);
  // Queues one report that arrives at `due`, as a tablet's hardware sends it
  // on its own clock: the host reads it no earlier, and a host that comes
  // late finds it queued with those due since. The scenario's thread
  // schedules its reports a little ahead, so its own scheduling delays never
  // show in their timing. HID and USB models only (a Bluetooth model sends
  // at once, as PushReport).
  void ScheduleReport(const std::vector<uint8_t>& report, std::chrono::steady_clock::time_point due);
  uint64_t droppedReports() const;
  // Whether the host listens to the reports of the current plug-in: it has
  // read from the device since (a Bluetooth model: it subscribed to the pen
  // data). A recording's replay starts its clock there, as its recording
  // started when the host had opened the tablet.
  bool hostListening() const;
  // Whether the host has asked for each of these string indexes (over
  // Bluetooth LE: written their command codes) since the current plug-in.
  bool hostAsked(const std::vector<int>& indexes) const;

  // --- what the backends call, with the generation their handle was opened in.
  ReadResult Read(uint64_t generation, uint8_t* buffer, std::size_t size, int timeoutMs);
  // Any thread: the Read in flight, or else the next one, returns Timeout at once.
  void WakeRead();
  bool StringRequest(uint64_t generation, const VirtualRequest& request, uint8_t* buffer, std::size_t size,
                     std::size_t* transferred, bool withHeader, int* error);
  bool Feature(uint64_t generation, const uint8_t* data, std::size_t size, int* error);

  // --- GATT (Bluetooth models), with the generation the service was opened
  // in. Handlers run on the thread that notifies (the scenario's, or the
  // writer's for command replies); no handler call follows the return of
  // GattUnsubscribe. Results: 0 or an errno value.
  using GattHandler = std::function<void(const uint8_t* data, std::size_t size)>;
  int GattSubscribe(uint64_t generation, uint16_t handle, GattHandler handler, uint64_t* registration);
  int GattUnsubscribe(uint64_t registration);
  // A command frame CD <code> is recorded and answered with the model's
  // reply for code, if any, on the command characteristic.
  int GattWrite(uint64_t generation, uint16_t handle, const uint8_t* data, std::size_t size);
  // Notifies value on the characteristic with that handle.
  void GattNotify(uint16_t handle, const std::vector<uint8_t>& value);
  // Answers from now on: refuse every GATT subscription with this error (0: accept).
  void FailGattSubscriptions(int error);

  // Answers from now on: fail every feature report with this error (0: accept).
  void FailFeatures(int error);
  // From now on every open of its nodes fails with this error (0: they
  // open); at first the model's openError.
  void FailOpens(int error);
  int openError() const;
  void SetObserver(RequestObserver observer);
  std::vector<VirtualRequest> requests() const;
  void ClearRequests();

  static constexpr std::size_t kReportQueueBound = 64;
  static constexpr std::size_t kScheduleBound = 65536;

 private:
  bool Alive(uint64_t generation) const REQUIRES(m_mutex);
  // Moves the scheduled reports due by `now` into the queue.
  void ReleaseDue(std::chrono::steady_clock::time_point now) REQUIRES(m_mutex);
  void Enqueue(std::vector<uint8_t> report) REQUIRES(m_mutex);
  void Record(const VirtualRequest& request);
  // A Bluetooth command reply, sent now or, with answerDelayMs, later.
  void Reply(const std::vector<uint8_t>& reply);
  void RunDelayedReplies();

  const VirtualModel m_model;
  const std::string m_instance;
  mutable Mutex m_mutex;
  std::condition_variable m_changed;
  bool m_plugged GUARDED_BY(m_mutex) = false;
  uint64_t m_generation GUARDED_BY(m_mutex) = 0;
  std::deque<std::vector<uint8_t>> m_reports GUARDED_BY(m_mutex);
  // Reports not due yet, in the order of their times.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> m_scheduled GUARDED_BY(m_mutex);
  uint64_t m_dropped GUARDED_BY(m_mutex) = 0;
  bool m_readWake GUARDED_BY(m_mutex) = false;        // WakeRead asked; the next Read check takes it
  uint64_t m_readGeneration GUARDED_BY(m_mutex) = 0;  // the plug-in the host last read in
  std::set<int> m_askedThisPlug GUARDED_BY(m_mutex);  // string indexes and command codes asked since the plug-in
  int m_featureError GUARDED_BY(m_mutex) = 0;
  int m_openError GUARDED_BY(m_mutex) = 0;
  std::vector<VirtualRequest> m_requests GUARDED_BY(m_mutex);  // bounded, see Record
  RequestObserver m_observer GUARDED_BY(m_mutex);
  int m_stalledRequests GUARDED_BY(m_mutex) = 0;  // string requests waiting out answerDelayMs

  // GATT subscriptions: guarded by m_gattMutex (never held with m_mutex, nor
  // while a handler runs).
  struct GattSubscription {
    uint64_t id = 0;
    uint64_t generation = 0;
    uint16_t handle = 0;
    std::shared_ptr<GattHandler> handler;
  };
  mutable Mutex m_gattMutex;
  std::condition_variable m_gattIdle;
  std::vector<GattSubscription> m_gattSubscriptions GUARDED_BY(m_gattMutex);
  uint64_t m_nextRegistration GUARDED_BY(m_gattMutex) = 1;
  int m_handlersRunning GUARDED_BY(m_gattMutex) = 0;
  int m_subscribeError GUARDED_BY(m_gattMutex) = 0;

  // Bluetooth command replies held back by answerDelayMs: guarded by
  // m_replyMutex (never held with the other two locks, nor while a reply is
  // sent), sent by m_replyThread when due, dropped on unplug.
  struct DelayedReply {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  mutable Mutex m_replyMutex;
  std::condition_variable m_replyWake;
  std::deque<DelayedReply> m_delayedReplies GUARDED_BY(m_replyMutex);
  bool m_closing GUARDED_BY(m_replyMutex) = false;
  std::thread m_replyThread GUARDED_BY(m_replyMutex);  // started with the first delayed reply
};
