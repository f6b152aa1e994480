/*
 * Plays the device's side of a tablet: a scenario pushes or schedules reports in, and the host
 * takes them out through Read or as GATT notifications. Host requests pass through Record, which
 * logs them and tells the observer, and are then answered from the model. Plug must come first,
 * since a handle is honoured just while its generation is the current plug-in. Waits on m_changed
 * look at their condition again after each wake, because reports, plug changes and WakeRead share
 * that one condition variable.
 */
#include "platform/virtual/VirtualDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "device/TabletProtocol.h"

namespace {
constexpr std::size_t kRequestLogBound = 100000;
}

VirtualDevice::VirtualDevice(VirtualModel model, std::string instance)
    : m_model(std::move(model)), m_instance(std::move(instance)), m_openError(m_model.openError) {}

// The thread is moved out under the lock but joined without it: RunDelayedReplies needs
// m_replyMutex to see m_closing and return, so joining with the lock held would deadlock.
VirtualDevice::~VirtualDevice() {
  std::thread replies;
  {
    MutexLock lock(m_replyMutex);
    m_closing = true;
    m_delayedReplies.clear();
    replies = std::move(m_replyThread);
  }
  m_replyWake.notify_all();
  if (replies.joinable()) {
    replies.join();
  }
}

void VirtualDevice::Plug() {
  {
    MutexLock lock(m_mutex);
    // Plugging a plugged device changes nothing, so open handles stay valid and queued reports
    // survive. The request log is kept across a real plug-in as well; just the set behind
    // hostAsked starts afresh.
    if (m_plugged) return;
    m_plugged = true;
    ++m_generation;
    m_reports.clear();
    m_scheduled.clear();
    m_askedThisPlug.clear();
  }
  m_changed.notify_all();
}

void VirtualDevice::Unplug() {
  {
    MutexLock lock(m_mutex);
    m_plugged = false;
    m_reports.clear();
    m_scheduled.clear();
  }
  // Wakes a blocked Read or a stalled StringRequest so that it fails with ENODEV now rather than
  // at its deadline.
  m_changed.notify_all();
  MutexLock lock(m_replyMutex);
  m_delayedReplies.clear();
}

bool VirtualDevice::plugged() const {
  MutexLock lock(m_mutex);
  return m_plugged;
}

uint64_t VirtualDevice::generation() const {
  MutexLock lock(m_mutex);
  return m_generation;
}

// Both tests are needed. After an unplug the generation still matches but m_plugged is false;
// after a replug the device is plugged, but a handle from generation 1 no longer equals 2.
bool VirtualDevice::Alive(uint64_t generation) const {
  return m_plugged && generation == m_generation;
}

void VirtualDevice::PushReport(const std::vector<uint8_t>& report) {
  if (m_model.bluetooth) {
    if (plugged()) {
      GattNotify(VirtualModel::kPenDataHandle,
                 report.size() == kReportLength ? EncodeBlePenNotification(report) : report);
    }
    return;
  }
  {
    MutexLock lock(m_mutex);
    if (!m_plugged) return;
    // Scheduled reports already due go first, so one due at 10 ms is queued ahead of a report
    // pushed at 12 ms.
    ReleaseDue(std::chrono::steady_clock::now());
    Enqueue(report);
  }
  m_changed.notify_all();
}

void VirtualDevice::ScheduleReport(const std::vector<uint8_t>& report, std::chrono::steady_clock::time_point due) {
  if (m_model.bluetooth) {
    PushReport(report);
    return;
  }
  {
    MutexLock lock(m_mutex);
    if (!m_plugged) return;
    // A full schedule refuses the new report, whereas Enqueue discards the oldest. Both count as
    // dropped.
    if (m_scheduled.size() >= kScheduleBound) {
      ++m_dropped;
      return;
    }
    m_scheduled.emplace_back(due, report);
  }
  m_changed.notify_all();
}

// With 64 reports waiting, the 65th pushes out the first, so the host loses the stalest data.
void VirtualDevice::Enqueue(std::vector<uint8_t> report) {
  if (m_reports.size() >= kReportQueueBound) {
    m_reports.pop_front();
    ++m_dropped;
  }
  m_reports.push_back(std::move(report));
}

// Looks at the front alone, so callers must schedule in order of due time; a report due earlier
// but added later waits behind the one before it.
void VirtualDevice::ReleaseDue(std::chrono::steady_clock::time_point now) {
  while (!m_scheduled.empty() && m_scheduled.front().first <= now) {
    Enqueue(std::move(m_scheduled.front().second));
    m_scheduled.pop_front();
  }
}

bool VirtualDevice::hostAsked(const std::vector<int>& indexes) const {
  MutexLock lock(m_mutex);
  for (const int index : indexes) {
    if (m_askedThisPlug.count(index) == 0) return false;
  }
  return true;
}

bool VirtualDevice::hostListening() const {
  uint64_t current = 0;
  {
    MutexLock lock(m_mutex);
    if (!m_plugged) return false;
    // m_readGeneration starts at 0 and the first Plug makes the generation 1, so this is false
    // until a Read has happened in the current plug-in.
    if (!m_model.bluetooth) return m_readGeneration == m_generation;
    current = m_generation;
  }
  MutexLock lock(m_gattMutex);
  return std::any_of(m_gattSubscriptions.begin(), m_gattSubscriptions.end(), [current](const GattSubscription& s) {
    return s.generation == current && s.handle == VirtualModel::kPenDataHandle;
  });
}

uint64_t VirtualDevice::droppedReports() const {
  MutexLock lock(m_mutex);
  return m_dropped;
}

void VirtualDevice::WakeRead() {
  {
    MutexLock lock(m_mutex);
    m_readWake = true;
  }
  m_changed.notify_all();
}

ReadResult VirtualDevice::Read(uint64_t generation, uint8_t* buffer, std::size_t size, int timeoutMs) {
  MutexLock lock(m_mutex);
  // Noted before any waiting, so even a Read that times out counts as the host listening.
  if (Alive(generation)) m_readGeneration = generation;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ReleaseDue(std::chrono::steady_clock::now());
    if (!Alive(generation) || !m_reports.empty()) break;
    if (m_readWake) {
      // Cleared here so that one WakeRead ends one Read. The queue is tested first, so a waiting
      // report is delivered and the flag stays for a later Read.
      m_readWake = false;
      return {ReadResult::Status::Timeout, 0, 0};
    }
    // Until the next scheduled report is due, or the deadline.
    const auto until = m_scheduled.empty() ? deadline : std::min(deadline, m_scheduled.front().first);
    // A timeout at a scheduled report's due time is not the end: the loop goes round and releases
    // that report. Only the caller's deadline leaves, after one last release for a report due at
    // that very moment.
    if (lock.WaitUntil(m_changed, until) == std::cv_status::timeout && until == deadline) {
      ReleaseDue(std::chrono::steady_clock::now());
      break;
    }
  }
  if (!Alive(generation)) {
    return {ReadResult::Status::StartFailed, 0, ENODEV};
  }
  if (m_reports.empty()) {
    return {ReadResult::Status::Timeout, 0, 0};
  }
  const std::vector<uint8_t> report = std::move(m_reports.front());
  m_reports.pop_front();
  // A report longer than the buffer is cut and its rest is lost: 12 bytes read into 8 deliver 8,
  // and the next Read starts with the next report.
  const std::size_t n = std::min(size, report.size());
  std::copy_n(report.begin(), n, buffer);
  return {ReadResult::Status::Data, static_cast<int>(n), 0};
}

bool VirtualDevice::answerHeldBack() const {
  {
    MutexLock lock(m_mutex);
    if (m_stalledRequests > 0) return true;
  }
  MutexLock lock(m_replyMutex);
  return !m_delayedReplies.empty();
}

void VirtualDevice::Record(const VirtualRequest& request) {
  RequestObserver observer;
  {
    MutexLock lock(m_mutex);
    if (m_requests.size() < kRequestLogBound) {
      m_requests.push_back(request);
    }
    // Feature requests leave index at its default 0 and would otherwise count as string index 0
    // having been asked.
    if (request.kind != VirtualRequest::Kind::Feature) m_askedThisPlug.insert(request.index);
    observer = m_observer;
  }
  // Called without m_mutex, so an observer may call back into this device.
  if (observer) {
    observer(m_model.name, request);
  }
}

bool VirtualDevice::StringRequest(uint64_t generation, const VirtualRequest& request, uint8_t* buffer, std::size_t size,
                                  std::size_t* transferred, bool withHeader, int* error) {
  {
    MutexLock lock(m_mutex);
    if (!Alive(generation)) {
      *error = ENODEV;
      return false;
    }
    if (m_model.answerDelayMs > 0) {
      // A stalling tablet, until it answers or the request times out; an
      // unplug ends the wait.
      const int waitMs = std::min(m_model.answerDelayMs, kRequestTimeoutMs);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      ++m_stalledRequests;
      // The deadline is fixed beforehand, so wakes meant for others don't lengthen the stall. A
      // delay of 300 waits 300 ms; one of 1500 waits 1000 and then fails below.
      while (Alive(generation) && lock.WaitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
      }
      --m_stalledRequests;
      if (!Alive(generation)) {
        *error = ENODEV;
        return false;
      }
    }
  }
  // Logged after the stall, so hostAsked turns true only once the wait is over, and a request cut
  // off by an unplug is not logged.
  Record(request);
  if (m_model.answerDelayMs > kRequestTimeoutMs) {
    *error = ETIMEDOUT;  // received, never answered in time
    return false;
  }
  const auto it = m_model.answers.find(request.index);
  if (it == m_model.answers.end()) {
    *error = EPIPE;  // the device stalls the request
    return false;
  }
  std::vector<uint8_t> answer;
  if (withHeader) {
    // The length byte counts itself and the type byte: a 10-byte answer is announced as 12.
    answer.push_back(static_cast<uint8_t>(std::min<std::size_t>(255, it->second.size() + 2)));
    answer.push_back(UsbRequest::kStringDescriptor);
  }
  answer.insert(answer.end(), it->second.begin(), it->second.end());
  const std::size_t n = std::min(size, answer.size());
  std::copy_n(answer.begin(), n, buffer);
  *transferred = n;
  return true;
}

bool VirtualDevice::Feature(uint64_t generation, const uint8_t* data, std::size_t size, int* error) {
  int refuse = 0;
  {
    MutexLock lock(m_mutex);
    if (!Alive(generation)) {
      *error = ENODEV;
      return false;
    }
    // Copied out because Record takes m_mutex itself. A refused report is still recorded.
    refuse = m_featureError;
  }
  VirtualRequest request;
  request.kind = VirtualRequest::Kind::Feature;
  request.bytes.assign(data, data + size);
  Record(request);
  if (refuse != 0) {
    *error = refuse;
    return false;
  }
  return true;
}

void VirtualDevice::FailOpens(int error) {
  MutexLock lock(m_mutex);
  m_openError = error;
}

int VirtualDevice::openError() const {
  MutexLock lock(m_mutex);
  return m_openError;
}

void VirtualDevice::FailFeatures(int error) {
  MutexLock lock(m_mutex);
  m_featureError = error;
}

void VirtualDevice::SetObserver(RequestObserver observer) {
  MutexLock lock(m_mutex);
  m_observer = std::move(observer);
}

std::vector<VirtualRequest> VirtualDevice::requests() const {
  MutexLock lock(m_mutex);
  return m_requests;
}

void VirtualDevice::ClearRequests() {
  MutexLock lock(m_mutex);
  m_requests.clear();
}

int VirtualDevice::GattSubscribe(uint64_t generation, uint16_t handle, GattHandler handler, uint64_t* registration) {
  if (!m_model.bluetooth || this->generation() != generation || !plugged()) {
    return ENODEV;
  }
  const bool known = std::any_of(m_model.gattCharacteristics.begin(), m_model.gattCharacteristics.end(),
                                 [handle](const GattCharacteristic& c) { return c.handle == handle && c.notifiable; });
  if (!known) {
    return EINVAL;
  }
  MutexLock lock(m_gattMutex);
  if (m_subscribeError != 0) {
    return m_subscribeError;
  }
  *registration = m_nextRegistration++;
  // The handler is shared so that a GattNotify which has already copied it can run it after the
  // subscription is erased.
  m_gattSubscriptions.push_back({*registration, generation, handle, std::make_shared<GattHandler>(std::move(handler))});
  return 0;
}

int VirtualDevice::GattUnsubscribe(uint64_t registration) {
  MutexLock lock(m_gattMutex);
  const auto it = std::find_if(m_gattSubscriptions.begin(), m_gattSubscriptions.end(),
                               [registration](const GattSubscription& s) { return s.id == registration; });
  if (it == m_gattSubscriptions.end()) {
    return EINVAL;
  }
  // Erased before waiting, so no later notification can pick the handler up. The wait covers
  // running notifications of any subscription, so a handler must not call this: it would wait for
  // itself.
  m_gattSubscriptions.erase(it);
  // A handler already running finishes before the caller may go away.
  while (m_handlersRunning != 0) {
    lock.Wait(m_gattIdle);
  }
  return 0;
}

int VirtualDevice::GattWrite(uint64_t generation, uint16_t handle, const uint8_t* data, std::size_t size) {
  if (!m_model.bluetooth || this->generation() != generation || !plugged()) {
    return ENODEV;
  }
  if (handle != VirtualModel::kCommandHandle) {
    return EINVAL;
  }
  VirtualRequest request;
  request.kind = VirtualRequest::Kind::GattWrite;
  request.bytes.assign(data, data + size);
  // The second byte is the command code, so 0x05 there gives index 5; a shorter write gets -1,
  // which matches no code.
  request.index = size >= 2 ? data[1] : -1;
  request.length = size;
  Record(request);
  if (size >= 2 && data[0] == Ble::kFrameStart) {
    if (const auto it = m_model.bleReplies.find(data[1]); it != m_model.bleReplies.end()) {
      Reply(it->second);
    }
  }
  return 0;
}

void VirtualDevice::Reply(const std::vector<uint8_t>& reply) {
  if (m_model.answerDelayMs <= 0) {
    GattNotify(VirtualModel::kCommandHandle, reply);
    return;
  }
  {
    MutexLock lock(m_replyMutex);
    m_delayedReplies.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(m_model.answerDelayMs), reply});
    if (!m_replyThread.joinable()) {
      m_replyThread = std::thread([this] { RunDelayedReplies(); });
    }
  }
  m_replyWake.notify_all();
}

void VirtualDevice::RunDelayedReplies() {
  MutexLock lock(m_replyMutex);
  while (!m_closing) {
    if (m_delayedReplies.empty()) {
      lock.Wait(m_replyWake);
      continue;
    }
    const auto due = m_delayedReplies.front().due;
    // The front is the earliest, as every reply gets the same delay. After waiting, the loop
    // starts over because an unplug may have emptied the queue meanwhile.
    if (std::chrono::steady_clock::now() < due) {
      lock.WaitUntil(m_replyWake, due);
      continue;
    }
    const std::vector<uint8_t> reply = std::move(m_delayedReplies.front().bytes);
    m_delayedReplies.pop_front();
    // Released while sending, since a handler may write another command, and Reply would then need
    // this lock.
    lock.Unlock();
    GattNotify(VirtualModel::kCommandHandle, reply);
    lock.Lock();
  }
}

void VirtualDevice::GattNotify(uint16_t handle, const std::vector<uint8_t>& value) {
  // Read before m_gattMutex is taken, so the two locks never nest. Subscriptions from earlier
  // plug-ins stay listed but are skipped.
  const uint64_t current = generation();
  std::vector<std::shared_ptr<GattHandler>> handlers;
  {
    MutexLock lock(m_gattMutex);
    for (const GattSubscription& s : m_gattSubscriptions) {
      if (s.handle == handle && s.generation == current) handlers.push_back(s.handler);
    }
    if (handlers.empty()) return;
    // Counts notifications, not handlers: one call running three handlers adds 1.
    ++m_handlersRunning;
  }
  for (const auto& handler : handlers) {
    (*handler)(value.data(), value.size());
  }
  {
    MutexLock lock(m_gattMutex);
    --m_handlersRunning;
  }
  m_gattIdle.notify_all();
}

void VirtualDevice::FailGattSubscriptions(int error) {
  MutexLock lock(m_gattMutex);
  m_subscribeError = error;
}
