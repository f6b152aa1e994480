// The recorder against a real folder, a disk that fills up, and sinks that
// fail or stall on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>

#include "record/HidRecordingReader.h"
#include "record/HidRecordingWriter.h"
#include "record/Recorder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace {

using std::chrono::system_clock;
using Bytes = std::vector<uint8_t>;
// Nanoseconds in a millisecond. Begin, Report and End take nanoseconds, and the recordings read
// back count in microseconds.
constexpr int64_t kMs = 1'000'000;

// The caller's part of an identity. It leaves ours and started unset, and the first test finds
// both in the file, so the recorder fills them in from the call to Begin. The rdCode ends up in
// the file name.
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

// A twelve-byte report that carries its own number, low byte first: Pen(300) has 0x2C and 0x01 in
// bytes 2 and 3. A lost, repeated or swapped report can therefore be told from the bytes alone,
// for numbers up to 65535.
Bytes Pen(int i) {
  return {8, 0x81, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
}

// Collects what the recorder tells the operator. Both sides take the lock, so a message may arrive
// from another thread while the test reads the list.
class Messages {
 public:
  // The returned function holds a pointer to this object, so a Messages has to outlive the
  // recorder. The tests declare it first for that reason to hold.
  Recorder::MessageSink sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(m_mutex);
      m_messages.push_back(m);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while more messages come in.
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
  using Make = std::function<std::unique_ptr<IRecordingSink>(RecordingFault*)>;
  explicit FakeTarget(Make make) : m_make(std::move(make)) {}
  std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName&, RecordingFault* fault) override {
    // Counts attempts, the failed ones included. It is atomic because the test reads it without
    // taking the lock.
    ++opened;
    std::lock_guard lock(m_mutex);
    // Runs under the lock, so Set can't replace the function while it is being called.
    return m_make(fault);
  }
  // The sinks from now on (the writer thread may be opening one).
  void Set(Make make) {
    std::lock_guard lock(m_mutex);
    m_make = std::move(make);
  }
  std::atomic<int> opened{0};

 private:
  std::mutex m_mutex;
  Make m_make;
};

// Keeps what is written; fails with an error once more than failAfter bytes
// would be written; the first write can be held until released.
class MemorySink final : public IRecordingSink {
 public:
  // Held through a shared pointer by the sink and the test, so the text and counters can still be
  // examined once the recorder has let go of the sink.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    // With the two flags below this makes a handshake: the sink sets entered when its first write
    // has begun, and then waits until the test sets released.
    bool holdFirstWrite = false;
    bool entered = false;
    bool released = false;
    // The default never fails a write.
    std::size_t failAfter = SIZE_MAX;
    int failWith = EIO;
    int closes = 0;
    int discards = 0;
  };
  explicit MemorySink(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  bool Write(const char* data, std::size_t size, int* error) override {
    std::unique_lock lock(m_shared->mutex);
    // Testing entered as well limits the hold to the first write; later ones pass straight
    // through.
    if (m_shared->holdFirstWrite && !m_shared->entered) {
      m_shared->entered = true;
      m_shared->changed.notify_all();
      // Waiting gives up the mutex, so the test can lock it to look at entered and set released.
      // The condition is tested again after each wake-up, so a stray one doesn't let the write go
      // on.
      m_shared->changed.wait(lock, [this] { return m_shared->released; });
    }
    // With failAfter at 1000 and 950 bytes stored, a write of 100 adds 50 and then fails. The
    // inner minimum keeps the subtraction from wrapping round, should the text already be longer
    // than the limit.
    if (m_shared->text.size() + size > m_shared->failAfter) {
      // What fits is written, as a disk that fills up does.
      m_shared->text.append(data,
                            std::min(size, m_shared->failAfter - std::min(m_shared->failAfter, m_shared->text.size())));
      *error = m_shared->failWith;
      return false;
    }
    m_shared->text.append(data, size);
    return true;
  }
  bool CutTo(uint64_t size) override {
    std::lock_guard lock(m_shared->mutex);
    // The minimum means this can only shorten. A plain resize to a larger size would pad the text
    // with zero bytes.
    m_shared->text.resize(std::min<std::size_t>(m_shared->text.size(), size));
    return true;
  }
  bool Close(std::string*, int*) override {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->closes;
    return true;
  }
  void Discard() override {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->discards;
    // Drops the text as well, as a discarded file would leave nothing to read.
    m_shared->text.clear();
  }
  const std::string& path() const override { return m_path; }

 private:
  std::shared_ptr<Shared> m_shared;
  std::string m_path = "memory";
};

// Reports a text that can't be parsed as a failure and goes on with an empty recording, so the
// assertions after it don't touch an empty optional.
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
  // Dropped without an error: reports may arrive while nothing is open. It is numbered 99, and the
  // order check below would show it if it slipped in.
  recorder.Report(before.data(), 12, t0 - kMs);  // no recording yet
  // The wall-clock time names the file and fills the started line; t0 is the zero for report
  // times. The two clocks are independent.
  recorder.Begin(Identity(u"V1k2"), t0, system_clock::from_time_t(1'797'329'264));
  for (int i = 0; i < 300; ++i) {
    const Bytes r = Pen(i);
    // Reports are 5 ms apart plus 123'456 ns. The part below a microsecond is cut, so report 2 is
    // recorded at 10'123 us.
    recorder.Report(r.data(), static_cast<int32_t>(r.size()), t0 + int64_t{i} * 5 * kMs + 123'456);
  }
  const Bytes key = {0x80, 1, 2};
  recorder.Report(key.data(), 3, t0 + 1'600 * kMs);
  recorder.End(t0 + 2'000 * kMs, "disconnected");
  recorder.Report(before.data(), 12, t0 + 2'100 * kMs);  // after the end
  recorder.Begin(Identity(u"K4p8"), t0 + 3'000 * kMs, system_clock::from_time_t(1'797'329'300));
  recorder.Report(key.data(), 3, t0 + 3'000 * kMs);
  // Writing is done elsewhere, so the files may be read only after Flush has returned.
  recorder.Flush();

  // The colons of the time become hyphens in the file name, while the started line keeps them.
  const HidRecording first = Parsed(ReadFile(temp / "recordings/2026-12-15T10-07-44Z_V1k2.hid"));
  EXPECT_TRUE(first.identity.ours);
  EXPECT_EQ(first.identity.started, "2026-12-15T10:07:44.000Z");
  EXPECT_EQ(first.identity.answers, Identity(u"V1k2").answers);
  EXPECT_EQ(first.identity.vendorId, 0x256C);
  // The 300 pen reports and the key report. Neither the one before Begin nor the one after End is
  // among them.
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
  // 301 in the first file and one in the second; the two outside a recording aren't counted as
  // recorded.
  EXPECT_EQ(recorder.recordedTotal(), 302u);

  // The second file is open: what is in it so far is written out.
  const HidRecording second = Parsed(ReadFile(temp / "recordings/2026-12-15T10-08-20Z_K4p8.hid"));
  EXPECT_EQ(second.reports.size(), 1u);
  // A recording still open has no end line yet, but it can already be parsed.
  EXPECT_FALSE(second.endedUs);
  EXPECT_EQ(recorder.lastPath(), temp / "recordings/2026-12-15T10-08-20Z_K4p8.hid");
  EXPECT_TRUE(messages.taken().empty());
}

// Destroying the recorder has to write out what is waiting and add an end line, although nobody
// called End or Flush.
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
  // No call supplied an end time, so the recorder had to find one. It must not lie before the only
  // report, which was placed 1 ms, or 1000 us, after the start.
  EXPECT_GE(r.endedUs, 1000);
}

// One connection's worth: begin, reports written out in several writes,
// end.
void RecordConnection(Recorder& recorder, int connection) {
  // Connections start 10 s apart and end after 3 s, so their times never overlap.
  const int64_t t0 = int64_t{connection} * 10'000 * kMs;
  recorder.Begin(Identity(u"V1k2"), t0, system_clock::now());
  for (int i = 0; i < 2000; ++i) {
    const Bytes r = Pen(i);
    recorder.Report(r.data(), 12, t0 + i * kMs);
    // Twenty flushes over the 2000 reports, besides the one at the end.
    if (i % 100 == 0) recorder.Flush();  // many writes, each of which could fail again
  }
  recorder.End(t0 + 3000 * kMs, "disconnected");
  recorder.Flush();
}

// A fault is told once per kind, however many connections meet it, until a
// recording is written in full again; then it is told again when it comes
// back.
TEST(Recorder, AFaultIsToldOncePerKindUntilItClears) {
  // The two ways to fail: a sink that opens and later refuses a write gives "stopped", and a
  // target that returns no sink gives "not started".
  const struct {
    const char* name;
    FakeTarget::Make make;
    const char* message;
  } cases[] = {
      {"input/output error after some bytes",
       [](RecordingFault*) {
         // Made anew for each opening, so every connection gets its own 1000 bytes and fails by
         // itself.
         auto shared = std::make_shared<MemorySink::Shared>();
         shared->failAfter = 1000;
         return std::unique_ptr<IRecordingSink>(std::make_unique<MemorySink>(shared));
       },
       "Recording stopped: cannot write memory: Input/output error. The check goes on without a recording."},
      {"folder unwritable",
       [](RecordingFault* fault) {
         *fault = {"cannot create /data/x.hid: Permission denied", EACCES};
         // An empty sink together with a filled-in fault is how a target says that it couldn't
         // open. The recorder puts the fault's message into its own.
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
    // Three connections meet the same fault, but only the first may be told.
    for (int connection = 0; connection < 3; ++connection) RecordConnection(recorder, connection);
    EXPECT_EQ(messages.taken(), std::vector<std::string>{c.message});
    // One fault for each connection: once a recording has stopped, its later flushes don't count
    // again.
    EXPECT_EQ(recorder.faultTotal(), 3u);

    auto good = std::make_shared<MemorySink::Shared>();
    // This sink has no limit, so the fourth connection is written in full, which resets what has
    // been told. The recovery message gives the number of connections lost before it, 3.
    target.Set([good](RecordingFault*) { return std::make_unique<MemorySink>(good); });
    RecordConnection(recorder, 3);
    target.Set(c.make);
    RecordConnection(recorder, 4);
    EXPECT_EQ(messages.taken(),
              (std::vector<std::string>{
                  c.message, "Recording works again: memory was written in full; 3 connections before it were not.",
                  c.message}));
    // Three from the first round and one after the recovery.
    EXPECT_EQ(recorder.faultTotal(), 4u);
    // One opening for each of the five connections: a failed recording isn't tried again before
    // the next Begin.
    EXPECT_EQ(target.opened.load(), 5);
  }
}

// A fault before any report reached the file leaves no file behind (a disk
// that is full from the start left one empty file per connection); one
// later keeps the reports written, cut back to whole lines, so the file
// stays readable.
TEST(Recorder, AFaultLeavesNoEmptyFileAndNoBrokenLine) {
  // Works out the header's exact size so the limits below fall where each case says. The fields
  // the recorder adds itself have to be set here too, with the same values, or the sizes would be
  // off. The function is called on the spot.
  const std::string header = FormatRecordingHeader([] {
    RecordingIdentity id = Identity(u"V1k2");
    id.ours = true;
    id.started = "1970-01-01T00:00:00.000Z";
    return id;
  }());
  std::string firstBlock;
  // Builds the same ten lines the recorder will write: i * 1000 us here is the i * kMs ns given to
  // Report below.
  for (int i = 0; i < 10; ++i) AppendEventLine(firstBlock, int64_t{i} * 1000, Pen(i).data(), 12);
  const struct {
    const char* name;
    rlim_t room;          // bytes a file may hold
    bool kept;            // the file is there afterwards
    std::size_t reports;  // in it
  } cases[] = {
      {"full from the start", 0, false, 0},
      {"room for half the header", header.size() / 2, false, 0},
      {"room for the header and part of a block", header.size() + firstBlock.size() / 2, false, 0},
      {"room for the header and the first block", header.size() + firstBlock.size() + 20, true, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    RecordingFolder folder(temp.path(), RecordingLimits{});
    Messages messages;
    {
      // Written out only when flushed, so that each write is the block the
      // case means.
      Recorder::Options options;
      // An hour is far longer than the test takes, so no timed write can split the blocks.
      options.flushPeriod = std::chrono::hours(1);
      Recorder recorder(folder, options, messages.sink());
      // Declared after the recorder, so it is destroyed first and the recorder is taken down
      // without it.
      const FileSizeLimit full(c.room);
      recorder.Begin(Identity(u"V1k2"), 0, system_clock::from_time_t(0));
      recorder.Flush();  // the header alone
      for (int i = 0; i < 10; ++i) {
        const Bytes r = Pen(i);
        recorder.Report(r.data(), 12, i * kMs);
      }
      recorder.Flush();  // ten report lines in one write
      // In the last case 20 bytes of room are left and a line needs more than 50, so a piece of
      // report 10 at most gets in. That piece has to be cut off again, which leaves exactly ten
      // reports.
      for (int i = 10; i < 200; ++i) {
        const Bytes r = Pen(i);
        recorder.Report(r.data(), 12, i * kMs);
      }
      recorder.End(300 * kMs, "disconnected");
      recorder.Flush();
      // End and the second Flush come after the fault and must not raise another one.
      EXPECT_EQ(recorder.faultTotal(), 1u);
    }
    ASSERT_EQ(messages.taken().size(), 1u);
    EXPECT_TRUE(messages.taken()[0].starts_with("Recording stopped: cannot write ")) << messages.taken()[0];
    const std::string file = temp / "1970-01-01T00-00-00Z_V1k2.hid";
    ASSERT_EQ(std::filesystem::exists(file), c.kept);
    if (c.kept) {
      const HidRecording r = Parsed(ReadFile(file));
      EXPECT_EQ(r.reports.size(), c.reports);
      // The recording broke off, so it has no end line, although End was called with a reason.
      EXPECT_FALSE(r.endedUs);
    }
    // Counting the folder's entries also finds a leftover under some other name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), std::filesystem::directory_iterator()),
              c.kept ? 1 : 0);
  }
}

// The 500 reports need about 28'000 bytes at 56 for each line, so the limit of 4000 is met early
// on, well before End.
TEST(Recorder, StopsAtTheFileSizeLimit) {
  auto shared = std::make_shared<MemorySink::Shared>();
  FakeTarget target([shared](RecordingFault*) { return std::make_unique<MemorySink>(shared); });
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
  // The closing line that tells of the limit counts towards it, so room for that line has to be
  // kept free while reports are written.
  EXPECT_LE(shared->text.size(), 4000u);
  EXPECT_TRUE(shared->text.ends_with("# ostrelix stopped at the size limit of 4000 bytes\n")) << shared->text;
  const HidRecording r = Parsed(shared->text);
  ASSERT_GT(r.reports.size(), 10u);
  EXPECT_LT(r.reports.size(), 500u);
  // The reports kept must be the first ones without a gap: report i still carries the number i.
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const auto b = r.reports.bytes(i);
    ASSERT_EQ(Bytes(b.begin(), b.end()), Pen(static_cast<int>(i)));
  }
  // The file is closed when the limit is met, and the End that follows must not close it again.
  EXPECT_EQ(shared->closes, 1);
  EXPECT_EQ(messages.taken(),
            std::vector<std::string>{"Recording stopped: memory reached its size limit of 4000 bytes. "
                                     "The check goes on."});
}

// A connection that outlasts the longest recording time stops its file
// before the first time a reader would refuse; the file stays readable.
TEST(Recorder, StopsAtTheLongestRecordingTime) {
  // The time limit is reached with two reports and made-up times, so nothing has to wait.
  auto shared = std::make_shared<MemorySink::Shared>();
  FakeTarget target([shared](RecordingFault*) { return std::make_unique<MemorySink>(shared); });
  Messages messages;
  Recorder recorder(target, {}, messages.sink());
  recorder.Begin(Identity(u"V1k2"), 0, system_clock::now());
  const Bytes r = Pen(1);
  recorder.Report(r.data(), 12, kMaxRecordingUs * 1000);  // the last time a reader takes
  // One microsecond later than the report before it, the smallest step that the microsecond times
  // of the format can show.
  recorder.Report(r.data(), 12, kMaxRecordingUs * 1000 + 1000);
  recorder.End(kMaxRecordingUs * 1000 + 2000, "disconnected");
  recorder.Flush();
  EXPECT_TRUE(shared->text.ends_with("# ostrelix stopped at the longest recording time of 10000000 s\n"))
      << shared->text;
  const HidRecording parsed = Parsed(shared->text);
  ASSERT_EQ(parsed.reports.size(), 1u);
  // The limit itself is still allowed; only the report beyond it is left out, and the closing line
  // takes its place.
  EXPECT_EQ(parsed.reports.timeUs(0), kMaxRecordingUs);
  EXPECT_EQ(messages.taken(),
            std::vector<std::string>{"Recording stopped: memory reached its longest recording time of 10000000 s. "
                                     "The check goes on."});
}

// Report must not wait for a slow disk. What doesn't fit into the ring is dropped and counted, and
// the count is written into the file.
TEST(Recorder, CountsTheReportsItCouldNotKeepWhileTheDiskStalls) {
  auto shared = std::make_shared<MemorySink::Shared>();
  shared->holdFirstWrite = true;
  FakeTarget target([shared](RecordingFault*) { return std::make_unique<MemorySink>(shared); });
  Recorder::Options options;
  // With the writer stuck, 16 of the 100 reports fit and 84 are lost.
  options.ringSlots = 16;
  Recorder recorder(target, options, {});
  recorder.Begin(Identity(u"V1k2"), 0, system_clock::now());
  {
    // The writer is stuck in its first write (the header).
    std::unique_lock lock(shared->mutex);
    // Makes sure the writer is inside its write before any report is sent. Otherwise it could
    // empty some slots in the meantime, and the count below would vary. The time limit turns a
    // hang into a failure.
    ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->entered; }));
  }
  for (int i = 0; i < 100; ++i) {
    const Bytes r = Pen(i);
    recorder.Report(r.data(), 12, i * kMs);
  }
  EXPECT_EQ(recorder.lostTotal(), 84u);
  {
    // The flag is changed under the mutex, so the sink can't miss it between testing the flag and
    // going to sleep.
    std::lock_guard lock(shared->mutex);
    shared->released = true;
  }
  shared->changed.notify_all();
  recorder.End(200 * kMs, "disconnected");
  recorder.Flush();
  const HidRecording r = Parsed(shared->text);
  ASSERT_EQ(r.reports.size(), 16u);
  // The figure from lostTotal also has to reach the file, so a reader can tell that reports are
  // missing.
  EXPECT_EQ(r.lostReports, 84u);
  const auto last = r.reports.bytes(15);
  EXPECT_EQ(Bytes(last.begin(), last.end()), Pen(15));  // the first ones are kept, in order
}

}  // namespace
