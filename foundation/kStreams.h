#pragma once
// Streams of the class library: the abstract stream, the memory stream and
// the record stream `TMemoryStreamEx`, which holds fixed-size records back to
// back and grows by a percentage (small lists) or in 8 KB steps (big lists).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vt {

// What the streams and the readers of discs and files throw, and the only
// exceptions the disc and operation code catches: EStreamError when a read
// or a write failed, EBadData when what was read cannot be what it claims to
// be (a size beyond what can be held). Anything else that is thrown (a
// bad_alloc, a logic error) is a fault of the program and goes on to the one
// handler that says so (RunCatchingAll of kProgressApi.h).
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EBadData : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; answers the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; answers the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Read or write exactly count bytes, else raise EStreamError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return memory_; }
  const uint8_t* Memory() const { return memory_; }
  int64_t Capacity() const { return capacity_; }
  void SaveToStream(TStream& dest);

 protected:
  // Grants a block for at least newCapacity bytes (or releases it for 0);
  // may round newCapacity. Raises EStreamError when no memory can be had.
  virtual uint8_t* Realloc(int64_t& newCapacity);
  void SetCapacity(int64_t newCapacity);
  // Releases the memory through Realloc; derived destructors call it while
  // their own Realloc is still in place.
  void ReleaseMemory();

  uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
  int64_t capacity_ = 0;
};

class TMemoryStreamEx : public TMemoryStream {
 public:
  TMemoryStreamEx() = default;
  explicit TMemoryStreamEx(int32_t recordSize);  // CreateWithRecordSize
  ~TMemoryStreamEx() override;

  void SetGrowth(int32_t percent);
  int32_t Growth() const { return growthPercent_; }
  int32_t RecordSize() const { return recordSize_; }
  bool IsLargeBlock() const { return largeBlock_; }

  virtual void* GetRecord(int32_t index);
  virtual int32_t GetRecordCount();
  void* AppendRecord();
  void* AppendStream(TMemoryStreamEx* source);
  void DeleteRecord(int32_t index);

 protected:
  uint8_t* Realloc(int64_t& newCapacity) override;

  bool largeBlock_ = false;
  int32_t growthPercent_ = 20;
  int32_t recordSize_ = 1;
};

}  // namespace vt
