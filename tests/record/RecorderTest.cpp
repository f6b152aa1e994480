// The recorder against a real folder, /dev/full, and sinks that fail or
// stall on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "record/HidRecordingReader.h"
#include "record/Recorder.h"
#include "tests/config/TempFolder.h"

namespace {

using std::chrono::system_clock;
using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;

RecordingIdentity Identity(const char16_t* rd) {
  RecordingIdentity id;
  id.carrier = Carrier::Hid;
  id.programVersion = "test";
  id.info = DeviceInfo{};
  id.info->rdCode = rd;
  id.answers[200] = Bytes{1, 2, 3};
  id.hasIds = true;
  id.vendorId = 0x256C;
  id.productId = 0x6D;
  return id;
}

Bytes Pen(int i) {
  return {8, 0x81, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
}

class Messages {
 public:
  Recorder::MessageSink sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(m_mutex);
      m_messages.push_back(m);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

// A target whose sinks a test makes.
class FakeTarget final : public IRecordingTarget {
 public:
  explicit FakeTarget(std::function<std::unique_ptr<IRecordingSink>(std::string*)> make) : m_make(std::move(make)) {}
  std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName&, std::string* error) override {
    ++opened;
    return m_make(error);
  }
  std::atomic<int> opened{0};

 private:
  std::function<std::unique_ptr<IRecordingSink>(std::string*)> m_make;
};

// Keeps what is written; fails with an error once more than failAfter bytes
// would be written; the first write can be held until released.
class MemorySink final : public IRecordingSink {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool holdFirstWrite = false;
    bool entered = false;
    bool released = false;
    std::size_t failAfter = SIZE_MAX;
    int failWith = EIO;
    int closes = 0;
  };
  explicit MemorySink(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  bool Write(const char* data, std::size_t size, int* error) override {
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->holdFirstWrite && !m_shared->entered) {
      m_shared->entered = true;
      m_shared->changed.notify_all();
      m_shared->changed.wait(lock, [this] { return m_shared->released; });
    }
    if (m_shared->text.size() + size > m_shared->failAfter) {
      *error = m_shared->failWith;
      return false;
    }
    m_shared->text.append(data, size);
    return true;
  }
  bool Close(int*) override {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->closes;
    return true;
  }
  const std::string& path() const override { return m_path; }

 private:
  std::shared_ptr<Shared> m_shared;
  std::string m_path = "memory";
};

HidRecording Parsed(const std::string& text) {
  std::string error;
  auto r = ParseHidRecording(text, &error);
  EXPECT_TRUE(r) << error << "\n" << text;
  return r.value_or(HidRecording{});
}

TEST(Recorder, RecordsEachConnectionIntoItsOwnFile) {
  TempFolder temp;
  RecordingFolder folder(temp / "recordings", RecordingLimits{});
  Messages messages;
  Recorder recorder(folder, {}, messages.sink());
  const int64_t t0 = 5'000 * kMs;
  const Bytes before = Pen(99);
  recorder.Report(before.data(), 12, t0 - kMs);  // no recording yet
  recorder.Begin(Identity(u"V1k2"), t0, system_clock::from_time_t(1'797'329'264));
  for (int i = 0; i < 300; ++i) {
    const Bytes r = Pen(i);
    recorder.Report(r.data(), static_cast<int32_t>(r.size()), t0 + i * 5 * kMs + 123'456);
  }
  const Bytes key = {0x80, 1, 2};
  recorder.Report(key.data(), 3, t0 + 1'600 * kMs);
  recorder.End(t0 + 2'000 * kMs, "disconnected");
  recorder.Report(before.data(), 12, t0 + 2'100 * kMs);  // after the end
  recorder.Begin(Identity(u"K4p8"), t0 + 3'000 * kMs, system_clock::from_time_t(1'797'329'300));
  recorder.Report(key.data(), 3, t0 + 3'000 * kMs);
  recorder.Flush();

  const HidRecording first = Parsed(ReadFile(temp / "recordings/2026-12-15T10-07-44Z_V1k2.hid"));
  EXPECT_TRUE(first.identity.ours);
  EXPECT_EQ(first.identity.started, "2026-12-15T10:07:44.000Z");
  EXPECT_EQ(first.identity.answers, Identity(u"V1k2").answers);
  EXPECT_EQ(first.identity.vendorId, 0x256C);
  ASSERT_EQ(first.reports.size(), 301u);
  for (std::size_t i = 0; i < 300; ++i) {
    EXPECT_EQ(first.reports.timeUs(i), static_cast<int64_t>(i) * 5000 + 123) << i;
    const auto b = first.reports.bytes(i);
    EXPECT_EQ(Bytes(b.begin(), b.end()), Pen(static_cast<int>(i))) << i;
  }
  EXPECT_EQ(first.reports.timeUs(300), 1'600'000);
  EXPECT_EQ(first.reports.bytes(300).size(), 3u);
  EXPECT_EQ(first.endedUs, 2'000'000);
  EXPECT_EQ(first.endReason, "disconnected");
  EXPECT_EQ(recorder.recordedTotal(), 302u);

  // The second file is open: what is in it so far is written out.
  const HidRecording second = Parsed(ReadFile(temp / "recordings/2026-12-15T10-08-20Z_K4p8.hid"));
  EXPECT_EQ(second.reports.size(), 1u);
  EXPECT_FALSE(second.endedUs);
  EXPECT_EQ(recorder.lastPath(), temp / "recordings/2026-12-15T10-08-20Z_K4p8.hid");
  EXPECT_TRUE(messages.taken().empty());
}

TEST(Recorder, EndsAnOpenRecordingWhenDestroyed) {
  TempFolder temp;
  RecordingFolder folder(temp.path(), RecordingLimits{});
  {
    Recorder recorder(folder, {}, {});
    const int64_t t0 = SteadyNowNs();
    recorder.Begin(Identity(u"V1k2"), t0, system_clock::from_time_t(0));
    const Bytes r = Pen(1);
    recorder.Report(r.data(), 12, t0 + kMs);
  }
  const HidRecording r = Parsed(ReadFile(temp / "1970-01-01T00-00-00Z_V1k2.hid"));
  EXPECT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.endReason, "closed");
  EXPECT_GE(r.endedUs, 1000);
}

TEST(Recorder, AWritingFaultStopsTheRecordingWithOneMessage) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<IRecordingSink>(std::string*)> make;
    const char* message;
  } cases[] = {
      {"disk full",
       [](std::string*) {
         int error = 0;
         return std::unique_ptr<IRecordingSink>(PosixFileSink::OpenExisting("/dev/full", &error));
       },
       "Recording stopped: cannot write /dev/full: No space left on device. The check goes on without a recording."},
      {"input/output error after some bytes",
       [](std::string*) {
         auto shared = std::make_shared<MemorySink::Shared>();
         shared->failAfter = 1000;
         return std::unique_ptr<IRecordingSink>(std::make_unique<MemorySink>(shared));
       },
       "Recording stopped: cannot write memory: Input/output error. The check goes on without a recording."},
      {"folder unwritable",
       [](std::string* error) {
         *error = "cannot create /data/x.hid: Permission denied";
         return std::unique_ptr<IRecordingSink>();
       },
       "Recording not started: cannot create /data/x.hid: Permission denied. The check goes on without a "
       "recording."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(c.make);
    Messages messages;
    Recorder::Options options;
    options.flushPeriod = std::chrono::milliseconds(5);
    Recorder recorder(target, options, messages.sink());
    for (int connection = 0; connection < 2; ++connection) {
      const int64_t t0 = connection * 10'000 * kMs;
      recorder.Begin(Identity(u"V1k2"), t0, system_clock::now());
      for (int i = 0; i < 2000; ++i) {
        const Bytes r = Pen(i);
        recorder.Report(r.data(), 12, t0 + i * kMs);
        if (i % 100 == 0) recorder.Flush();  // many writes, each of which could fail again
      }
      recorder.End(t0 + 3000 * kMs, "disconnected");
      recorder.Flush();
      // One message per recording, however many writes came after the fault.
      EXPECT_EQ(messages.taken(), std::vector<std::string>(connection + 1, c.message));
    }
    EXPECT_EQ(target.opened.load(), 2);
  }
}

TEST(Recorder, StopsAtTheFileSizeLimit) {
  auto shared = std::make_shared<MemorySink::Shared>();
  FakeTarget target([shared](std::string*) { return std::make_unique<MemorySink>(shared); });
  Messages messages;
  Recorder::Options options;
  options.maxFileBytes = 4000;
  Recorder recorder(target, options, messages.sink());
  recorder.Begin(Identity(u"V1k2"), 0, system_clock::now());
  for (int i = 0; i < 500; ++i) {
    const Bytes r = Pen(i);
    recorder.Report(r.data(), 12, i * kMs);
  }
  recorder.End(600 * kMs, "disconnected");
  recorder.Flush();
  EXPECT_LE(shared->text.size(), 4000u);
  EXPECT_TRUE(shared->text.ends_with("# ostrelix stopped at the size limit of 4000 bytes\n")) << shared->text;
  const HidRecording r = Parsed(shared->text);
  ASSERT_GT(r.reports.size(), 10u);
  EXPECT_LT(r.reports.size(), 500u);
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const auto b = r.reports.bytes(i);
    ASSERT_EQ(Bytes(b.begin(), b.end()), Pen(static_cast<int>(i)));
  }
  EXPECT_EQ(shared->closes, 1);
  EXPECT_EQ(messages.taken(),
            std::vector<std::string>{"Recording stopped: memory reached its size limit of 4000 bytes. "
                                     "The check goes on."});
}

TEST(Recorder, CountsTheReportsItCouldNotKeepWhileTheDiskStalls) {
  auto shared = std::make_shared<MemorySink::Shared>();
  shared->holdFirstWrite = true;
  FakeTarget target([shared](std::string*) { return std::make_unique<MemorySink>(shared); });
  Recorder::Options options;
  options.ringSlots = 16;
  Recorder recorder(target, options, {});
  recorder.Begin(Identity(u"V1k2"), 0, system_clock::now());
  {
    // The writer is stuck in its first write (the header).
    std::unique_lock lock(shared->mutex);
    ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->entered; }));
  }
  for (int i = 0; i < 100; ++i) {
    const Bytes r = Pen(i);
    recorder.Report(r.data(), 12, i * kMs);
  }
  EXPECT_EQ(recorder.lostTotal(), 84u);
  {
    std::lock_guard lock(shared->mutex);
    shared->released = true;
  }
  shared->changed.notify_all();
  recorder.End(200 * kMs, "disconnected");
  recorder.Flush();
  const HidRecording r = Parsed(shared->text);
  ASSERT_EQ(r.reports.size(), 16u);
  EXPECT_EQ(r.lostReports, 84u);
  const auto last = r.reports.bytes(15);
  EXPECT_EQ(Bytes(last.begin(), last.end()), Pen(15));  // the first ones are kept, in order
}

}  // namespace
