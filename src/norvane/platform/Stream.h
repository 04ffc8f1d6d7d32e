#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "norvane/platform/nvExport.h"

namespace nv {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position. Read and Write move as far as they can and return the
// count moved; ReadBuffer and WriteBuffer raise EReadError / EWriteError when they fall short.
class NV_EXPORT TStream {
public:
    virtual ~TStream() = default;

    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t size);

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Writes the whole buffer at position, raising EWriteError when it falls short. Here it moves
    // the position; a stream that answers ConcurrentWriteAt leaves it alone and takes writes at
    // their own positions from several threads at once, without a lock.
    virtual void WriteAt(std::int64_t position, const void* buffer, std::int64_t count);
    // WriteAt for pieces that lie one after the other from `position`: one write where the
    // stream can gather them.
    virtual void WritePiecesAt(std::int64_t position, std::span<const iovec> pieces);
    virtual bool ConcurrentWriteAt() const { return false; }
    void WriteString(const std::string& text) {
        WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }

    // Copies count bytes from the source's position; count 0 copies the whole source from its
    // start. Returns the number copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// The binary forms of saved item lists: 32-bit numbers in the machine's byte order, and texts as
// their 32-bit length and their bytes. A count or length that the rest of the stream cannot hold
// raises EReadError: it is damage, not a reason to allocate.
NV_EXPORT void WriteInt32(TStream& stream, std::int32_t value);
NV_EXPORT std::int32_t ReadInt32(TStream& stream);
// A count of things of at least `unit` bytes each.
NV_EXPORT std::int32_t ReadCount(TStream& stream, std::int64_t unit);
NV_EXPORT void WriteSizedText(TStream& stream, const std::string& text);
NV_EXPORT std::string ReadSizedText(TStream& stream);

// Bytes held in memory.
class NV_EXPORT TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;

    const char* Memory() const { return data_.data(); }
    std::string DataString() const { return std::string(data_.begin(), data_.end()); }
    void Clear();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& destination) const;
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;

private:
    std::vector<char> data_;
    std::int64_t position_ = 0;
};

// Open modes of TFileStream. fmCreate creates or truncates; the share bits of the original
// platform have no meaning here and are accepted and ignored.
enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyNone = 0x0040,
    fmShareDenyWrite = 0x0020,
    fmShareExclusive = 0x0010,
    fmCreate = 0xFF00,
};

// A file opened by path. Raises EFOpenError or EFCreateError with the file name and the system's
// reason when the file cannot be opened.
class NV_EXPORT TFileStream : public TStream {
public:
    TFileStream(const std::string& path, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    void WriteAt(std::int64_t position, const void* buffer, std::int64_t count) override;
    void WritePiecesAt(std::int64_t position, std::span<const iovec> pieces) override;
    bool ConcurrentWriteAt() const override { return true; }

    // Forces written data to the disk (for records that must survive a crash).
    void Flush();
    const std::string& FileName() const { return path_; }
    int Handle() const { return fd_; }

private:
    // One gathered write (of at most one call's size) at position; a short write is finished
    // piece by piece.
    void WriteCall(std::int64_t position, std::span<const iovec> call);
    // Writes at offset as far as the system takes it; the count written.
    std::int64_t WriteFrom(std::int64_t offset, const void* buffer, std::int64_t count);

    std::string path_;
    int fd_ = -1;
    // Gathered writes take turns: the kernel writes a file one call at a time anyway, and its
    // waiting writers spin while the current one copies; ours sleep, and each write's calls follow
    // one another.
    std::mutex writing_;
    std::atomic<int> writers_{0};  // in WritePiecesAt, waiting or writing
    // Kept here rather than in the descriptor: a positioned write is then one system call.
    std::int64_t position_ = 0;
};

}  // namespace nv
