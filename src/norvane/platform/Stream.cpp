#include "norvane/platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// A file is written in calls of at most 32 KiB while one thread writes it: for a larger call the
// kernel takes larger blocks of page cache, which a virtual machine was at times several times
// slower to fill (one thread writing 1 GiB took 2.7 s in 128 KiB calls against 1.0 s in 32 KiB
// calls in some sets of runs, the same time in others). While other threads wait for their turn at
// the file, a turn writes in calls of up to 128 KiB and ends sooner: five threads downloading
// 1 GiB took 0.96 s and 1.17 s of processor time, against 1.05 s and 1.25 s in 32 KiB calls
// without turns.
constexpr std::size_t kWriteCallBytes = 32 * 1024;
constexpr std::size_t kSharedWriteCallBytes = 128 * 1024;

}  // namespace

std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TStream::WriteAt(std::int64_t position, const void* buffer, std::int64_t count) {
    SetPosition(position);
    WriteBuffer(buffer, count);
}

void TStream::WritePiecesAt(std::int64_t position, std::span<const iovec> pieces) {
    for (const iovec& piece : pieces) {
        WriteAt(position, piece.iov_base, static_cast<std::int64_t>(piece.iov_len));
        position += static_cast<std::int64_t>(piece.iov_len);
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kChunk = 64 * 1024;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kChunk)));
    std::int64_t copied = 0;
    while (copied < count) {
        const std::int64_t piece = std::min(count - copied, kChunk);
        source.ReadBuffer(buffer.data(), piece);
        WriteBuffer(buffer.data(), piece);
        copied += piece;
    }
    return copied;
}

void WriteInt32(TStream& stream, std::int32_t value) { stream.WriteBuffer(&value, sizeof value); }

std::int32_t ReadInt32(TStream& stream) {
    std::int32_t value = 0;
    stream.ReadBuffer(&value, sizeof value);
    return value;
}

std::int32_t ReadCount(TStream& stream, std::int64_t unit) {
    const std::int32_t count = ReadInt32(stream);
    if (count < 0 || count > (stream.Size() - stream.Position()) / unit)
        throw EReadError("Saved data is damaged: a count beyond the end of the data");
    return count;
}

void WriteSizedText(TStream& stream, const std::string& text) {
    WriteInt32(stream, static_cast<std::int32_t>(text.size()));
    stream.WriteString(text);
}

std::string ReadSizedText(TStream& stream) {
    std::string text(static_cast<std::size_t>(ReadCount(stream, 1)), '\0');
    stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    return text;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t available = Size() - position_;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, available));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    if (position_ + count > Size()) data_.resize(static_cast<std::size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) base = Size();
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    data_.resize(static_cast<std::size_t>(source.Size()));
    source.ReadBuffer(data_.data(), Size());
    position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& destination) const {
    destination.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& path) const {
    TFileStream file(path, fmCreate);
    SaveToStream(file);
}

TFileStream::TFileStream(const std::string& path, unsigned mode) : path_(path) {
    if ((mode & 0xFF00) == fmCreate) {
        // An existing file is emptied only when it holds something: ext4 takes any truncation to
        // zero, of an empty file too, as a file being rewritten, and then writes all of its data
        // out when it is closed (1 GiB written into a file made empty beforehand took 0.85
        // against 0.57 s).
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat status {};
        if (fd_ >= 0 &&
            (::fstat(fd_, &status) != 0 || (status.st_size > 0 && ::ftruncate(fd_, 0) != 0))) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            errno = error;
        }
        if (fd_ < 0)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", path.c_str(),
                                       SysErrorMessage(errno).c_str()));
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(),
                                 SysErrorMessage(errno).c_str()));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < count) {
        const ssize_t n = ::pread(fd_, out + total, static_cast<std::size_t>(count - total),
                                  static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        position_ += n;
    }
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const std::int64_t written = WriteFrom(position_, buffer, count);
    position_ += written;
    return written;
}

void TFileStream::WriteAt(std::int64_t position, const void* buffer, std::int64_t count) {
    if (WriteFrom(position, buffer, count) != count) throw EWriteError("Stream write error");
}

void TFileStream::WritePiecesAt(std::int64_t position, std::span<const iovec> pieces) {
    // Counted before the turn is taken, so that the writer that has it knows whether others wait.
    writers_.fetch_add(1);
    const struct Leave {
        std::atomic<int>& writers;
        ~Leave() { writers.fetch_sub(1); }
    } leave{writers_};
    const std::lock_guard<std::mutex> turn(writing_);
    const std::size_t callLimit = writers_.load() > 1 ? kSharedWriteCallBytes : kWriteCallBytes;
    std::array<iovec, 8> call{};
    std::size_t used = 0;
    std::size_t callBytes = 0;
    const auto write = [&] {
        WriteCall(position, std::span(call.data(), used));
        position += static_cast<std::int64_t>(callBytes);
        used = 0;
        callBytes = 0;
    };
    for (const iovec& piece : pieces) {
        char* data = static_cast<char*>(piece.iov_base);
        for (std::size_t left = piece.iov_len; left > 0;) {
            const std::size_t take = std::min(left, callLimit - callBytes);
            call[used++] = iovec{data, take};
            callBytes += take;
            data += take;
            left -= take;
            if (callBytes == callLimit || used == call.size()) write();
        }
    }
    if (used > 0) write();
}

void TFileStream::WriteCall(std::int64_t position, std::span<const iovec> call) {
    ssize_t written = 0;
    do {
        written = ::pwritev(fd_, call.data(), static_cast<int>(call.size()), static_cast<off_t>(position));
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), SysErrorMessage(errno).c_str()));
    // A short write: the rest piece by piece.
    std::int64_t skip = written;
    for (const iovec& piece : call) {
        const auto size = static_cast<std::int64_t>(piece.iov_len);
        if (skip < size) WriteAt(position + skip, static_cast<const char*>(piece.iov_base) + skip, size - skip);
        skip = std::max<std::int64_t>(0, skip - size);
        position += size;
    }
}

std::int64_t TFileStream::WriteFrom(std::int64_t offset, const void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    const char* in = static_cast<const char*>(buffer);
    while (total < count) {
        const std::size_t size = std::min(static_cast<std::size_t>(count - total), kWriteCallBytes);
        const ssize_t n = ::pwrite(fd_, in + total, size, static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR) continue;
        // The system's reason ("No space left on device") and the file, rather than a bare
        // short write.
        if (n < 0)
            throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), SysErrorMessage(errno).c_str()));
        if (n == 0) break;
        total += n;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return -1;
        base = status.st_size;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;  // as lseek refuses it
    position_ = base + offset;
    return position_;
}

void TFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw EStreamError(Format("Cannot set the size of \"%s\". %s", path_.c_str(),
                                  SysErrorMessage(errno).c_str()));
    if (Position() > size) SetPosition(size);
}

void TFileStream::Flush() {
    if (::fsync(fd_) != 0)
        throw EWriteError(Format("Cannot flush \"%s\". %s", path_.c_str(),
                                 SysErrorMessage(errno).c_str()));
}

}  // namespace nv
