#pragma once
// Writing behind the reads. A copy hands each filled block of file data, and
// the steps that finish a file, to one writer thread, so that the kernel's
// copy of written bytes into the page cache runs beside the reads of the
// next ones instead of after them. Jobs run in the order they were posted.
// Once a job fails, every later one is only asked to clean up: a copy stops
// at its first write failure.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

class TWriteBehind {
 public:
  // run is false when an earlier job failed: the job then only releases what
  // it holds. A job answers false when it failed.
  using TJob = std::function<bool(bool run)>;
  static constexpr size_t kBlockBytes = 256 * 1024;

  // At most `blocks` blocks are out at once, which bounds the memory held.
  explicit TWriteBehind(size_t blocks = 8);
  // Runs every job still posted, then ends the thread.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  // A free block of kBlockBytes, aligned to a page; waits while all are out.
  uint8_t* AcquireBlock();
  void ReleaseBlock(uint8_t* block);
  void Post(TJob job);
  // Waits until every posted job has run. What the jobs wrote is then
  // visible to the caller.
  void Drain();
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  void Loop();

  std::vector<std::unique_ptr<uint8_t[]>> storage_;
  std::vector<uint8_t*> free_;
  std::deque<TJob> jobs_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace vt
