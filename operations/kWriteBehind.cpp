#include "operations/kWriteBehind.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/kProgressApi.h"
#include "platform/pTestPause.h"

namespace vt {

namespace {

// The processors this process may run on.
int OwnProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace

TWriteBehind::TWriteBehind(size_t blocks, int processors) {
  // With one processor a second thread would only take turns with the
  // first, each woken for its own jobs: every lane's jobs go to the first.
  threads_ = std::min(kLanes, processors > 0 ? processors : OwnProcessors());
  blocks = blocks == 0 ? 1 : blocks;
  batch_ = std::max<size_t>(1, blocks / 2);
  // One room for all blocks (8 of them fill one large page), each on a page
  // boundary.
  storage_ = AllocateLargeBuffer(blocks * kBlockBytes);
  if (!storage_) throw std::bad_alloc();
  free_.reserve(blocks);
  for (size_t i = 0; i < blocks; ++i) free_.push_back(storage_.get() + i * kBlockBytes);
  lanes_[0].thread = std::thread([this] { Loop(lanes_[0]); });
}

TWriteBehind::~TWriteBehind() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  for (TLane& lane : lanes_) {
    lane.posted.notify_one();
    if (lane.thread.joinable()) lane.thread.join();
  }
}

bool TWriteBehind::Idle() const {
  return std::all_of(std::begin(lanes_), std::end(lanes_), [](const TLane& l) { return l.jobs.empty() && !l.busy; });
}

void TWriteBehind::WakeWaiting() {
  for (TLane& lane : lanes_)
    if (lane.waits && !lane.jobs.empty()) lane.posted.notify_one();
}

bool TWriteBehind::OnWriter() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(std::begin(lanes_), std::end(lanes_), [self](const TLane& l) { return l.thread.get_id() == self; });
}

TBlockHold TWriteBehind::AcquireBlock() {
  uint8_t* block = nullptr;
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (free_.empty()) {
      // Every block is out: the writer is as far behind as it gets, and holds
      // the most it ever holds (what a test counts).
      hold.unlock();
      platform::PauseAt("block-wait");
      hold.lock();
    }
    if (free_.empty()) {
      // The writer holds every block; a batch it was not woken for yet must
      // start now.
      WakeWaiting();
      ++blockWaiters_;
      freed_.wait(hold, [this] { return !free_.empty(); });
      --blockWaiters_;
    }
    block = free_.back();
    free_.pop_back();
  }
  // Should the hold's count not be made, the block goes back at once.
  return TBlockHold(block, [this](uint8_t* given) { ReleaseBlock(given); });
}

void TWriteBehind::ReleaseBlock(uint8_t* block) {
  if (!block) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(block);
    // The writer gives blocks back a batch at a time (and all it has when it
    // runs out of jobs); anyone else at once.
    wake = blockWaiters_ > 0 && (free_.size() >= batch_ || !OnWriter());
  }
  if (wake) freed_.notify_one();
}

void TWriteBehind::Post(TJob job, int lane) {
  TLane& to = lanes_[lane > 0 && lane < threads_ ? lane : 0];
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    to.jobs.push_back(std::move(job));
    // The second lane's thread is started by its first job.
    if (!to.thread.joinable()) to.thread = std::thread([this, &to] { Loop(to); });
    // The writer is woken for a batch of jobs, not each one: on a busy
    // machine every wake-up waits for a free processor, for both threads.
    // One waiting for a block needs the jobs that give them back now.
    wake = to.waits && (to.jobs.size() >= batch_ || blockWaiters_ > 0);
  }
  if (wake) to.posted.notify_one();
}

void TWriteBehind::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  ++drainers_;
  WakeWaiting();
  done_.wait(hold, [this] { return Idle(); });
  --drainers_;
  if (std::exception_ptr error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
}

void TWriteBehind::Loop(TLane& lane) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (!stop_ && lane.jobs.empty()) {
      if (blockWaiters_ > 0 && !free_.empty()) freed_.notify_all();
      lane.waits = true;
      lane.posted.wait(hold, [this, &lane] { return stop_ || !lane.jobs.empty(); });
      lane.waits = false;
    }
    if (lane.jobs.empty()) return;  // stopping with nothing left
    TJob job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lane.busy = true;
    hold.unlock();
    const std::exception_ptr error = Run(job);
    hold.lock();
    if (error && !error_) error_ = error;
    lane.busy = false;
    if (lane.jobs.empty() && drainers_ > 0) done_.notify_all();
  }
}

std::exception_ptr TWriteBehind::Run(TJob& job) {
  const bool run = !failed_.load(std::memory_order_relaxed) && !stopped_.load(std::memory_order_acquire);
  bool ok = false;
  // What a job throws is no write failure: it goes to the worker, whose
  // next drain throws it on to the handler that says it.
  const std::exception_ptr error = RunCatchingAll([&] { ok = job(run); });
  // The job's captures go before a drain can see the writer idle.
  job = nullptr;
  if (run && !ok) failed_.store(true, std::memory_order_release);
  return error;
}

TWriteBehindFile::TWriteBehindFile(TWriteBehind& writer, std::string& error, const char* notWritten,
                                   std::string discPath, int lane)
    : writer_(writer),
      lane_(lane),
      report_{&error, nullptr, TWriteFailure{notWritten},
              discPath.empty() ? nullptr : std::make_shared<const std::string>(std::move(discPath))} {
  Lend();
}

TWriteBehindFile::TWriteBehindFile(TWriteBehind& writer, std::string& error, TWriteFailure& failure,
                                   TWriteFailure noted, int lane)
    : writer_(writer), lane_(lane), report_{&error, &failure, noted, nullptr} {
  Lend();
}

void TWriteBehindFile::Lend() {
  lender_.bytes = int64_t(TWriteBehind::kBlockBytes);
  lender_.take = [this]() -> TBlockHold {
    if (writer_.Failed()) return {};
    return writer_.AcquireBlock();
  };
  // A write holds only the bytes it writes: the rest of a lent block may
  // carry the next file's first bytes.
  lender_.roomPastOutput = true;
}

void TWriteBehindFile::TReport::Fail(const char* kind, int error) const {
  if (failure) {
    *failure = noted;
    failure->kind = kind;
    failure->error = error;
  } else {
    *text = RunEndingWriteText(kind, discPath ? *discPath : std::string(), error);
  }
}

// What was never handed to the writer (no file was claimed for it) goes
// with its holds.
TWriteBehindFile::~TWriteBehindFile() = default;

void TWriteBehindFile::Claim(const TFolder& folder, std::string name, const char* notCreated) {
  // Jobs outlive this object: they hold what they use.
  claim_ = [report = report_, temp = temp_, folder, name = std::move(name), notCreated](bool run) {
    if (!run) return true;
    if (OpenTempFile(*temp, folder)) return true;
    // Its folder removed meanwhile: this file is not written, and the
    // folder is said at its end (FinishFile); the run goes on.
    if (temp->gone) {
      temp->refused.store(ENOENT, std::memory_order_release);
      return true;
    }
    if (!temp->tooLong) {
      report.Fail(notCreated, temp->error);
      return false;
    }
    *report.text = folder.PathOf(name) + kTempNameTooLong;
    if (report.failure) report.failure->seq = report.noted.seq;
    return false;
  };
}

void TWriteBehindFile::Take(std::shared_ptr<TTempFile> temp) { temp_ = std::move(temp); }

void TWriteBehindFile::Hold(TBlockHold in, const uint8_t* data, int64_t bytes) {
  Post(TakeHeld(), nullptr);
  heldBlock_ = std::move(in);
  heldData_ = data;
  heldBytes_ = bytes;
}

void TWriteBehindFile::HoldCopied() {
  if (!block_) return;
  if (held_ > 0) {
    const uint8_t* data = block_.get();
    Hold(std::move(block_), data, held_);
  }
  block_.reset();
  held_ = 0;
}

TWriteBehind::TJob TWriteBehindFile::TakeHeld() {
  TWriteBehind::TJob write;
  if (heldBlock_)
    write = [report = report_, temp = temp_, block = std::move(heldBlock_), data = heldData_, bytes = heldBytes_,
             &writeback = writer_.Writeback()](bool run) mutable {
      const bool write = run && !temp->Refused();
      bool ok = !write || WriteBufferToFile(temp->Fd(), data, bytes);
      // A large file (an ISO image) has its writeback started every few
      // megabytes, so that the disk works beside the reads and the wait for
      // it at the run's end is short.
      if (write && ok) {
        const off_t end = ::lseek(temp->Fd(), 0, SEEK_CUR);
        if (end > 0 && end / kWritebackBytes != (end - bytes) / kWritebackBytes) writeback.Grown(temp->Fd());
      }
      // A write the destination refuses for this file alone (more than it
      // takes in one file, ...): that file is dropped at its end, the writer
      // goes on with the next.
      int failure = ok ? 0 : LastWriteError();
      if (!ok && temp->NoteWriteFailure(failure)) ok = true;
      if (!ok) report.Fail(report.noted.kind, failure);
      block.reset();  // written: the block may go back now
      return ok;
    };
  heldBlock_.reset();
  heldData_ = nullptr;
  heldBytes_ = 0;
  TWriteBehind::TJob claim = std::move(claim_);
  claim_ = nullptr;
  return Chain(std::move(claim), std::move(write));
}

TWriteBehind::TJob TWriteBehindFile::Chain(TWriteBehind::TJob first, TWriteBehind::TJob second) {
  if (!first) return second;
  if (!second) return first;
  // A failed first turns the second into its clean-up, as the writer does
  // for the jobs after a failed one.
  return [first = std::move(first), second = std::move(second)](bool run) {
    const bool ok = first(run);
    return second(run && ok) && ok;
  };
}

void TWriteBehindFile::Post(TWriteBehind::TJob first, TWriteBehind::TJob second) {
  if (TWriteBehind::TJob job = Chain(std::move(first), std::move(second))) writer_.Post(std::move(job), lane_);
}

bool TWriteBehindFile::Write(const uint8_t* data, int64_t bytes, const TBlockHold& in) {
  // A file whose write the destination refused is read no further.
  if (writer_.Failed() || temp_->Refused()) return false;
  // A chunk that lies in a held block goes to the writer where it is.
  if (bytes > 0 && in) {
    HoldCopied();
    Hold(in, data, bytes);
    return true;
  }
  while (bytes > 0) {
    if (writer_.Failed()) return false;
    if (!block_) block_ = writer_.AcquireBlock();
    const int64_t n = std::min<int64_t>(bytes, int64_t(TWriteBehind::kBlockBytes) - held_);
    std::memcpy(block_.get() + held_, data, size_t(n));
    held_ += n;
    data += n;
    bytes -= n;
    if (held_ == int64_t(TWriteBehind::kBlockBytes)) HoldCopied();
  }
  return true;
}

void TWriteBehindFile::Flush() {
  HoldCopied();
  Post(TakeHeld(), nullptr);
}

void TWriteBehindFile::Finish(TWriteBehind::TJob last) {
  HoldCopied();
  Post(TakeHeld(), std::move(last));
}

void TWriteBehindFile::Drop() {
  HoldCopied();
  Post(TakeHeld(), [temp = temp_](bool) {
    temp->out.Discard();
    return true;
  });
}

}  // namespace vt
