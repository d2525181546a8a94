// Loading and saving through the codec table.
#include "RasterImage.h"

#include "TempFileGuard.h"
#include "codecs/Codec.h"
#include "codecs/CodecIo.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A read-only view of a whole file; empty files and failures give data() == nullptr.
class CFileView {
  public:
    explicit CFileView(const std::string& path) {
        // O_NONBLOCK: a FIFO or device must not stall the open; only regular files are read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            m_strError = "Can't open the file: " + std::string(std::strerror(errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_strError = "Not a regular file";
        } else if (st.st_size == 0) {
            m_strError = "The file is empty";
        } else {
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                m_strError = "Can't read the file: " + std::string(std::strerror(errno));
            } else {
                m_pData = static_cast<const uint8_t*>(p);
                m_nSize = size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    ~CFileView() {
        if (m_pData) ::munmap(const_cast<uint8_t*>(m_pData), m_nSize);
    }
    CFileView(const CFileView&) = delete;
    CFileView& operator=(const CFileView&) = delete;

    const uint8_t* data() const { return m_pData; }
    size_t size() const { return m_nSize; }
    const std::string& error() const { return m_strError; }

  private:
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    std::string m_strError;
};

bool DecodeAs(const CCodecEntry* codec, const uint8_t* data, size_t size, CRasterImage& out,
              std::string& error) {
    if (!codec || !codec->read) {
        error = "Unknown or unsupported file format";
        return false;
    }
    out.Destroy();
    if (!codec->read(data, size, out, error)) {
        out.Destroy();
        if (error.empty()) error = std::string("Can't decode the ") + codec->pszName + " file";
        return false;
    }
    out.SetFormat(codec->nFormat);
    return true;
}

// A FILE over a file descriptor that keeps the reason of the first failed write: the codecs see
// only a short write, and the texts their libraries make of it hide the cause.
class CSaveSink {
  public:
    explicit CSaveSink(int fd) : m_nFd(fd) {
        const cookie_io_functions_t io{Read, Write, Seek, nullptr};
        m_pFile = ::fopencookie(this, "w+", io);
        if (m_pFile) std::setvbuf(m_pFile, nullptr, _IOFBF, size_t(1) << 20);
    }
    ~CSaveSink() {
        if (m_pFile) std::fclose(m_pFile);
    }
    CSaveSink(const CSaveSink&) = delete;
    CSaveSink& operator=(const CSaveSink&) = delete;

    FILE* File() const { return m_pFile; }
    // Writes out what is buffered and closes the stream (not the descriptor); false on failure.
    bool Finish() {
        const bool ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
        const bool closed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        return ok && closed;
    }
    // errno of the first failed write, 0 when none failed.
    int WriteError() const { return m_nWriteError; }

  private:
    static ssize_t Read(void* cookie, char* buf, size_t n) {
        ssize_t got;
        do
            got = ::read(static_cast<CSaveSink*>(cookie)->m_nFd, buf, n);
        while (got < 0 && errno == EINTR);
        return got;
    }
    static ssize_t Write(void* cookie, const char* buf, size_t n) {
        auto* self = static_cast<CSaveSink*>(cookie);
        size_t done = 0;
        while (done < n) {
            const ssize_t put = ::write(self->m_nFd, buf + done, n - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (self->m_nWriteError == 0) self->m_nWriteError = put < 0 ? errno : ENOSPC;
                break;
            }
            done += size_t(put);
        }
        return ssize_t(done);
    }
    static int Seek(void* cookie, off64_t* pos, int whence) {
        const off_t at = ::lseek(static_cast<CSaveSink*>(cookie)->m_nFd, off_t(*pos), whence);
        if (at < 0) return -1;
        *pos = off64_t(at);
        return 0;
    }

    int m_nFd;
    int m_nWriteError = 0;
    FILE* m_pFile = nullptr;
};

// The file a save replaces: the path itself, or what a symbolic link there points to.
struct CSaveTarget {
    std::string m_strPath;
    bool m_bExists = false;
    struct stat m_stat {};
};

// Text for a system error, naming the two causes a user can act on in plain words.
std::string SystemReason(int nError) {
    const std::string text = std::strerror(nError);
    if (nError == ENOSPC || nError == EDQUOT) return "the disk is full (" + text + ")";
    if (nError == EACCES || nError == EPERM || nError == EROFS) return "permission denied (" + text + ")";
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Follows symbolic links at `path` (the last component) to the file that is to be replaced. A
// name that does not exist yet (also at the end of a dangling link) is a new file; an existing
// one must be a regular file.
bool ResolveSaveTarget(const std::string& path, CSaveTarget& target, std::string& error) {
    std::string current = path;
    for (int nHops = 0; nHops < 40; ++nHops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = "Can't save to " + current + ": " + SystemReason(errno);
                return false;
            }
            target.m_strPath = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) {
                error = "Can't save to " + current + ": it is not a regular file";
                return false;
            }
            target.m_strPath = current;
            target.m_bExists = true;
            target.m_stat = st;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size()) {
            error = "Can't follow the link " + current;
            return false;
        }
        link.resize(size_t(n));
        if (link[0] != '/' && current.find('/') != std::string::npos) link = FolderOf(current) + link;
        current = link;
    }
    error = "Can't save to " + path + ": too many levels of symbolic links";
    return false;
}

// Creates a new, empty file beside the target for writing the image into; -1 with errno on failure.
// A new image gets the permissions of any newly created file (the process's umask applies); a
// replacement gets the old file's permissions and, where the system allows, its owner and group.
int CreateTempFile(const CSaveTarget& target, std::string& tmpPath, CTempFileGuard& guard) {
    const size_t slash = target.m_strPath.find_last_of('/');
    const std::string prefix =
        (slash == std::string::npos ? std::string() : target.m_strPath.substr(0, slash + 1)) +
        ".quiltmere-save-";
    const mode_t mode = target.m_bExists ? (target.m_stat.st_mode & 0777) : 0666;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
        uint8_t random[8] = {};
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            const uint64_t mixed = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^
                                   uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                   uint64_t(nAttempt) << 40;
            std::memcpy(random, &mixed, sizeof random);
        }
        std::string name = prefix;
        for (const uint8_t b : random)
            name += kLetters[b % (sizeof kLetters - 1)];
        guard.Arm(name);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            guard.Disarm();
            if (errno == EEXIST) continue;
            return -1;
        }
        if (target.m_bExists) {
            const struct stat& old = target.m_stat;
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), old.st_gid);
            // After the owner, which may clear bits; the umask may have cleared some at creation.
            (void)!::fchmod(fd, mode);
        }
        tmpPath = name;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool CRasterImage::LoadFile(const std::string& path, uint32_t format) {
    CFileView file(path);
    if (!file.data()) {
        m_strLastError = file.error();
        return false;
    }
    return LoadMemory(file.data(), file.size(), format);
}

bool CRasterImage::LoadFileReduced(const std::string& path, uint32_t minWidth, uint32_t minHeight,
                                   uint32_t& fullWidth, uint32_t& fullHeight) {
    return LoadFileReducedBy(path, CJpegReduction{minWidth, minHeight, 0}, fullWidth, fullHeight);
}

bool CRasterImage::LoadFileReducedToPixels(const std::string& path, uint64_t minPixels, uint32_t& fullWidth,
                                           uint32_t& fullHeight) {
    return LoadFileReducedBy(path, CJpegReduction{0, 0, minPixels}, fullWidth, fullHeight);
}

bool CRasterImage::LoadFileReducedBy(const std::string& path, const CJpegReduction& reduction,
                                     uint32_t& fullWidth, uint32_t& fullHeight) {
    CFileView file(path);
    if (!file.data()) {
        m_strLastError = file.error();
        return false;
    }
    if (DetectFormat(file.data(), file.size()) == FORMAT_JPG) {
        CRasterImage loaded;
        loaded.m_nPixelLimit = m_nPixelLimit;
        std::string error;
        if (ReadJpegReduced(file.data(), file.size(), reduction, loaded, fullWidth, fullHeight, error)) {
            loaded.m_nFormat = FORMAT_JPG;
            loaded.m_nSavedFormat = FORMAT_NONE;
            loaded.m_nJpegQuality = m_nJpegQuality;
            std::copy(std::begin(m_codecOptions), std::end(m_codecOptions), loaded.m_codecOptions);
            TakeFrom(loaded);
            return true;
        }
        // A damaged file gets the full loader's verdict and error text.
    }
    if (!LoadMemory(file.data(), file.size())) return false;
    fullWidth = m_nWidth;
    fullHeight = m_nHeight;
    return true;
}

bool CRasterImage::LoadMemory(const uint8_t* data, size_t size, uint32_t format) {
    // Decode into a scratch image so a failed load leaves this one as it was.
    CRasterImage loaded;
    loaded.m_nPixelLimit = m_nPixelLimit;
    std::string firstError;
    bool ok = false;
    uint32_t used = format;
    if (format != FORMAT_NONE) {
        ok = DecodeAs(FindCodec(format), data, size, loaded, firstError);
        if (!ok && DetectFormat(data, size) == format) {
            m_strLastError = firstError;
            return false;
        }
    }
    if (!ok) {
        used = DetectFormat(data, size);
        std::string error;
        ok = used != FORMAT_NONE && DecodeAs(FindCodec(used), data, size, loaded, error);
        if (!ok) {
            if (!firstError.empty())
                m_strLastError = firstError;
            else
                m_strLastError = used == FORMAT_NONE ? "Unknown or unsupported file format" : error;
            return false;
        }
    }
    loaded.m_nFormat = used;
    loaded.m_nSavedFormat = FORMAT_NONE;
    loaded.m_nJpegQuality = m_nJpegQuality;
    std::copy(std::begin(m_codecOptions), std::end(m_codecOptions), loaded.m_codecOptions);
    TakeFrom(loaded);
    return true;
}

bool CRasterImage::FromDib(const uint8_t* dib, size_t size) {
    CRasterImage loaded;
    std::string error;
    if (!dib || !ReadDib(dib, size, 0, false, loaded, error)) {
        m_strLastError = "Invalid bitmap data: " + (error.empty() ? std::string("no data") : error);
        return false;
    }
    loaded.m_nFormat = FORMAT_BMP;
    loaded.m_nSavedFormat = FORMAT_NONE;
    TakeFrom(loaded);
    return true;
}

bool CRasterImage::SaveFile(const std::string& path, uint32_t format) {
    const CCodecEntry* codec = FindCodec(format);
    if (!codec || !codec->write) {
        m_strLastError = "Saving in this file format is not supported";
        return false;
    }
    if (!IsValid()) {
        m_strLastError = "No image to save";
        return false;
    }
    std::string error;
    if (!CheckSaveSize(format, CodecOptionOf(format), m_nWidth, m_nHeight, m_nBpp, error)) {
        m_strLastError = error;
        return false;
    }
    CSaveTarget target;
    if (!ResolveSaveTarget(path, target, error)) {
        m_strLastError = error;
        return false;
    }
    // Write next to the file that is replaced and rename over it only when the new one is
    // complete, so a failed save never damages what was there. A file with more than one hard
    // link is replaced at this name only: its other names keep the old image.
    std::string tmpPath;
    CTempFileGuard guard;
    const int fd = CreateTempFile(target, tmpPath, guard);
    if (fd < 0) {
        m_strLastError = "Can't create a file in " + FolderOf(target.m_strPath) + ": " + SystemReason(errno);
        return false;
    }
    bool ok = true;
    int nSystemError = 0;
    {
        CSaveSink sink(fd);
        if (!sink.File()) {
            nSystemError = errno;
            ok = false;
        } else {
            CCodecOptions options;
            options.nJpegQuality = m_nJpegQuality;
            options.nOption = CodecOptionOf(format);
            ok = codec->write(*this, options, sink.File(), error);
            if (!sink.Finish()) ok = false;
            // The system's reason for a failed write explains the codec's failure better than the
            // codec can (a full disk would otherwise read as a file size limit).
            nSystemError = sink.WriteError();
        }
    }
    if (ok && ::fsync(fd) != 0) {
        nSystemError = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        nSystemError = errno;
        ok = false;
    }
    if (ok && ::rename(tmpPath.c_str(), target.m_strPath.c_str()) != 0) {
        error = "Can't replace the file: " + SystemReason(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpPath.c_str());
        if (nSystemError != 0) error = "Can't write the file: " + SystemReason(nSystemError);
        m_strLastError = error.empty() ? "Can't save the file" : error;
        return false;
    }
    m_nSavedFormat = format;
    return true;
}
