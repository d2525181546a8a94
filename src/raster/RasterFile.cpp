// Loading and saving through the codec table.
#include "RasterImage.h"

#include "codecs/Codec.h"
#include "codecs/CodecIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A read-only view of a whole file; empty files and failures give data() == nullptr.
class CFileView {
  public:
    explicit CFileView(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

} // namespace

bool CRasterImage::LoadFile(const std::string& path, uint32_t format) {
    CFileView file(path);
    if (!file.data()) {
        m_strLastError = file.error();
        return false;
    }
    return LoadMemory(file.data(), file.size(), format);
}

bool CRasterImage::LoadMemory(const uint8_t* data, size_t size, uint32_t format) {
    // Decode into a scratch image so a failed load leaves this one as it was.
    CRasterImage loaded;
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
    // Write next to the target and rename over it only when the file is complete, so a failed save
    // never damages what was there.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string tmpl = (slash == std::string::npos ? std::string() : folder) + ".quiltmere-save-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        m_strLastError = "Can't create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        m_strLastError = "Can't write the file";
        return false;
    }
    CCodecOptions options;
    options.nJpegQuality = m_nJpegQuality;
    options.nOption = CodecOptionOf(format);
    std::string error;
    bool ok = codec->write(*this, options, out, error);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (ok) error = std::string("Can't write the file: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && ::fsync(::fileno(out)) != 0) {
        error = std::string("Can't write the file: ") + std::strerror(errno);
        ok = false;
    }
    if (std::fclose(out) != 0 && ok) {
        error = std::string("Can't write the file: ") + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        // mkstemp creates 0600; give the file the permissions a normally created one would have.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(tmpl.c_str(), 0666 & ~mask);
        if (::rename(tmpl.c_str(), path.c_str()) != 0) {
            error = std::string("Can't replace the file: ") + std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        m_strLastError = error.empty() ? "Can't save the file" : error;
        return false;
    }
    m_nSavedFormat = format;
    return true;
}
