#pragma once
// Writing behind the reads. A copy hands each filled block of file data, and
// the steps that finish a file, to one writer thread, so that the kernel's
// copy of written bytes into the page cache runs beside the reads of the
// next ones instead of after them. Every job runs in that thread, in the
// order it was posted, whatever the machine is doing; a fixed number of
// blocks bounds the memory, and a reader that finds them all out waits for
// the writer to give one back. Once a job fails, every later one is only
// asked to clean up: a copy stops at its first write failure. So is every
// job that had not begun when the run was stopped (Cancel): nothing new is
// written after that.
//
// A second lane, a thread of its own started when first used, takes jobs
// that need not wait for those of the first: the kernel's work of making
// thousands of small files (a new inode, its first page, its link) is then
// shared by two processors (on a machine with one, the first lane's thread
// runs both lanes' jobs). Each lane runs its own jobs in the order they
// were posted; the blocks, the failure and the drain are the writer's.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc/reader/dCdRead.h"
#include "foundation/kSysUtil.h"
#include "operations/kCopFil.h"

namespace vt {

class TWriteBehind {
 public:
  // run is false when an earlier job failed, or when the writer was stopped
  // before the job began: the job then only releases what it holds. A job
  // answers false when it failed.
  using TJob = std::function<bool(bool run)>;
  static constexpr size_t kBlockBytes = 256 * 1024;
  static constexpr int kLanes = 2;

  // At most `blocks` blocks are out at once, which bounds the memory held.
  // processors: those the lanes' threads may share (0: the process's own);
  // with one, the first lane's thread runs the jobs of every lane, still in
  // the order they were posted.
  explicit TWriteBehind(size_t blocks = 8, int processors = 0);
  // Runs every job still posted, then ends the thread.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  // A free block of kBlockBytes, aligned to a page, held; waits while all
  // are out. The block is free again once its last hold is gone (a copy of
  // the hold shares it, wherever in the block it points). Every hold goes
  // before the writer does.
  TBlockHold AcquireBlock();
  // lane 0 is the writer's first thread, lane 1 its second.
  void Post(TJob job, int lane = 0);
  // Waits until every posted job, of both lanes, has run. What the jobs wrote is then
  // visible to the caller. An exception a job threw (a fault of the program,
  // not a write failure: the writer counts as failed) is thrown here.
  void Drain();
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // The run was stopped (Cancel): every job that has not begun yet only
  // cleans up, and a job that writes several files (a pack of small ones)
  // ends after the file it is at (Stopped). No failure: nothing is said.
  void Stop() { stopped_.store(true, std::memory_order_release); }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Where the jobs start the writeback of the files they finish
  // (TFinishPolicy::writeback): its thread, when one was needed, ends with
  // the writer.
  TWriteback& Writeback() { return writeback_; }

 private:
  struct TLane {
    std::deque<TJob> jobs;
    std::condition_variable posted;  // its thread, for jobs
    bool waits = false;
    bool busy = false;
    std::thread thread;
  };
  // The last hold on a block went.
  void ReleaseBlock(uint8_t* block);
  void Loop(TLane& lane);
  // Runs a job outside the lock; what it threw, for the next drain.
  std::exception_ptr Run(TJob& job);
  // Whether no lane has a job left (under the lock).
  bool Idle() const;
  // Wakes a lane that sleeps with jobs (under the lock).
  void WakeWaiting();
  bool OnWriter() const;

  TLargeBuffer storage_;
  std::vector<uint8_t*> free_;
  std::mutex lock_;
  // Each waits on its own condition and is woken only while it waits: a
  // wake-up for nothing costs both threads a trip through the kernel.
  TLane lanes_[kLanes];
  std::condition_variable freed_;  // AcquireBlock, for a block
  std::condition_variable done_;  // Drain, for the last job
  // Jobs posted, or blocks given back by the writer, before the other side
  // is woken: half the blocks.
  size_t batch_ = 1;
  int threads_ = kLanes;  // the lanes with a thread of their own
  int blockWaiters_ = 0;
  int drainers_ = 0;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<bool> stopped_{false};
  std::exception_ptr error_;  // thrown by a job, until a drain throws it on
  TWriteback writeback_;
};

// A write that ended the run, noted by a job of a TWriteBehindFile for the
// caller to say on its own thread, where the file's path is made only then
// (RunEndingWriteText): the text of what failed, with the system's errno,
// and the caller's index of the file and its place in the caller's order.
struct TWriteFailure {
  const char* kind = nullptr;
  int error = 0;
  int32_t file = -1;
  int64_t seq = INT64_MAX;
};

// One output file written through a TWriteBehind: its temporary file, taken
// or claimed by the writer as part of the file's first job, and its bytes in
// whole blocks, the blocks the reader filled (lent to it through Lender) or
// blocks they are copied into. The last block handed over is held back until
// the next one, a Flush or the file's end, so that a small file's claim, its
// bytes and its end reach the writer as one job. Jobs say why they failed in
// `error`, which the caller reads after a drain; once the writer has failed,
// Write answers false, and so the reading ends as a write failure. Its jobs
// may run after it is gone; the writer and `error` must outlive them.
class TWriteBehindFile {
 public:
  // notWritten: the text of a write that ended the run; discPath, when
  // given, the file it names (RunEndingWriteText), said in error.
  // lane: the writer's lane its jobs go to.
  TWriteBehindFile(TWriteBehind& writer, std::string& error, const char* notWritten, std::string discPath = {},
                   int lane = 0);
  // A file whose failures the caller says itself: a write or a claim that
  // ends the run is noted in `failure` as `noted` (notWritten in its kind,
  // the file's index and place) with the kind and errno of what failed; a
  // name too long is said in error. failure must outlive the jobs too.
  TWriteBehindFile(TWriteBehind& writer, std::string& error, TWriteFailure& failure, TWriteFailure noted,
                   int lane);
  ~TWriteBehindFile();
  TWriteBehindFile(const TWriteBehindFile&) = delete;
  TWriteBehindFile& operator=(const TWriteBehindFile&) = delete;

  // The writer opens the file in folder (OpenTempFile) before the file's
  // first write, for the file that takes `name` there; when that fails, the
  // path it would have had is said with kTempNameTooLong, or notCreated.
  void Claim(const TFolder& folder, std::string name, const char* notCreated);
  // A file the caller opened.
  void Take(std::shared_ptr<TTempFile> temp);
  // The reader's chunk writer: bytes that come with the hold of the block
  // they lie in are written from there, the others copied into a block of
  // the writer's.
  bool Write(const uint8_t* data, int64_t bytes, const TBlockHold& in);
  const TBlockLender* Lender() const { return &lender_; }
  // What is held goes to the writer: the last bytes of a read, however it
  // ended, and the claim when nothing was written.
  void Flush();
  // What is held goes to the writer, followed by the file's last job (its
  // end: the date, the move), all in one job when they can.
  void Finish(TWriteBehind::TJob last);
  // Closes and deletes the temporary file behind the writes queued for it.
  void Drop();
  // The temporary file: for jobs posted after Claim or Take, and for the
  // caller after a flush and a drain.
  const std::shared_ptr<TTempFile>& Temp() const { return temp_; }

 private:
  // The lender of the writer's blocks.
  void Lend();
  // The copied-into block becomes the held write.
  void HoldCopied();
  // data lies in the block `in` holds, which the write job holds until it
  // has written them.
  void Hold(TBlockHold in, const uint8_t* data, int64_t bytes);
  // The held write and the claim, as one job, or an empty job.
  TWriteBehind::TJob TakeHeld();
  // One job that runs first, then second; either may be empty.
  static TWriteBehind::TJob Chain(TWriteBehind::TJob first, TWriteBehind::TJob second);
  void Post(TWriteBehind::TJob first, TWriteBehind::TJob second);

  // How the file's jobs say a failure that ends the run: held by each of
  // them by value, with nothing to copy but the path's holder.
  struct TReport {
    std::string* text = nullptr;
    TWriteFailure* failure = nullptr;  // null: the text is made in the job
    TWriteFailure noted;
    std::shared_ptr<const std::string> discPath;
    // The failure of kind (notWritten, notCreated) with errno error.
    void Fail(const char* kind, int error) const;
  };

  TWriteBehind& writer_;
  const int lane_;
  const TReport report_;
  std::shared_ptr<TTempFile> temp_ = std::make_shared<TTempFile>();
  TBlockLender lender_;
  TWriteBehind::TJob claim_;  // not posted yet
  TBlockHold block_;  // the block bytes are copied into
  int64_t held_ = 0;
  TBlockHold heldBlock_;  // the write handed over and not posted yet
  const uint8_t* heldData_ = nullptr;
  int64_t heldBytes_ = 0;
};

}  // namespace vt
