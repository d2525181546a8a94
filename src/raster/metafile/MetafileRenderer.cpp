#include "MetafileRenderer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using CClock = std::chrono::steady_clock;

// The one cancel flag of the process, given at start-up (see SetMetafileCancelFlag).
std::atomic<const std::atomic<bool>*>& CancelFlagSlot() {
    static std::atomic<const std::atomic<bool>*> slot{nullptr};
    return slot;
}

class CFd {
  public:
    explicit CFd(int fd = -1) : m_nFd(fd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_nFd; }
    void Close() {
        if (m_nFd >= 0) ::close(m_nFd);
        m_nFd = -1;
    }

  private:
    int m_nFd;
};

// The renderer process; killed and reaped when it is still there at the end of the scope.
class CChild {
  public:
    ~CChild() {
        if (m_nPid > 0) {
            ::kill(m_nPid, SIGKILL);
            int status = 0;
            while (::waitpid(m_nPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_t& Pid() { return m_nPid; }
    // Waits until the process ends or `deadline` passes; true with its wait status when it ended.
    bool Wait(CClock::time_point deadline, int& status) {
        while (true) {
            const pid_t done = ::waitpid(m_nPid, &status, WNOHANG);
            if (done == m_nPid) {
                m_nPid = -1;
                return true;
            }
            if (done < 0 && errno != EINTR) return false;
            if (CClock::now() >= deadline) return false;
            ::usleep(2000);
        }
    }

  private:
    pid_t m_nPid = -1;
};

enum EReadResult { READ_OK, READ_EOF, READ_TIMEOUT, READ_CANCELLED, READ_FAILED };

// Reads exactly `n` bytes, waiting no later than `deadline` and giving up when `cancel` turns true.
EReadResult ReadExactly(int fd, void* buffer, size_t n, CClock::time_point deadline,
                        const std::atomic<bool>* cancel) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        if (cancel && cancel->load()) return READ_CANCELLED;
        const auto now = CClock::now();
        if (now >= deadline) return READ_TIMEOUT;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(std::clamp<long long>(left, 1, 100)));
        if (ready < 0 && errno != EINTR) return READ_FAILED;
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, p, n);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return READ_FAILED;
        }
        if (got == 0) return READ_EOF;
        p += got;
        n -= size_t(got);
    }
    return READ_OK;
}

// A file in memory holding `data`, positioned at its start, for the renderer's standard input.
int MemoryFileWith(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("quiltmere-metafile-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ::close(fd);
            return -1;
        }
        done += size_t(put);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts `program` with standard input from `inputFd`, standard output to `outputFd`, standard
// error discarded, no other descriptor of ours, no blocked signals and the default actions for the
// signals that end it.
int Spawn(const std::string& program, const std::vector<std::string>& args, int inputFd, int outputFd,
          pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int rc = posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXCPU, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Keeps printable characters of a message from the renderer, which is not trusted either.
std::string Printable(const std::vector<char>& text) {
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c < 0x7F) out += c;
    return out;
}

std::string FailureOf(EReadResult result) {
    switch (result) {
    case READ_TIMEOUT:
        return "The metafile takes too long to render";
    case READ_CANCELLED:
        return "Loading the metafile was cancelled";
    case READ_FAILED:
        return "Can't read the picture from the metafile renderer";
    default:
        return "The metafile renderer stopped before sending the whole picture";
    }
}

std::string StatusText(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU) return "The metafile takes too long to render";
        return "The metafile renderer failed on this file (signal " + std::to_string(signal) + ")";
    }
    return "The metafile renderer failed on this file (exit code " + std::to_string(WEXITSTATUS(status)) +
           ")";
}

// Copies one row of premultiplied ARGB into image row `y` (top-down): colour un-premultiplied,
// uncovered pixels white, coverage into the alpha plane.
void StoreRow(const uint32_t* src, uint32_t width, uint8_t* out, uint8_t* alpha) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = src[x];
        const uint32_t a = p >> 24;
        uint32_t r = 255, g = 255, b = 255;
        if (a != 0) {
            r = std::min<uint32_t>(255, (((p >> 16) & 0xFF) * 255 + a / 2) / a);
            g = std::min<uint32_t>(255, (((p >> 8) & 0xFF) * 255 + a / 2) / a);
            b = std::min<uint32_t>(255, ((p & 0xFF) * 255 + a / 2) / a);
        }
        out[3 * x] = uint8_t(b);
        out[3 * x + 1] = uint8_t(g);
        out[3 * x + 2] = uint8_t(r);
        alpha[x] = uint8_t(a);
    }
}

// Reads the renderer's reply. READ_OK with `refusal` empty: `picture` holds the picture and nothing
// followed it. READ_OK with `refusal` set: the renderer's message, or what is wrong with the reply.
// Otherwise how reading stopped.
EReadResult ReadReply(int fd, CClock::time_point deadline, const std::atomic<bool>* cancel,
                      CRasterImage& picture, std::string& refusal) {
    const std::string malformed = "The metafile renderer sent a malformed reply";
    uint32_t head[2] = {};
    EReadResult got = ReadExactly(fd, head, sizeof head, deadline, cancel);
    if (got != READ_OK) return got;
    if (head[0] != kMetafileReplyMagic ||
        (head[1] != kMetafileReplyPicture && head[1] != kMetafileReplyMessage))
        return refusal = malformed, READ_OK;
    if (head[1] == kMetafileReplyMessage) {
        uint32_t length = 0;
        if ((got = ReadExactly(fd, &length, 4, deadline, cancel)) != READ_OK) return got;
        if (length > kMaxMetafileMessage) return refusal = malformed, READ_OK;
        std::vector<char> text(length);
        if ((got = ReadExactly(fd, text.data(), length, deadline, cancel)) != READ_OK) return got;
        refusal = Printable(text);
        if (refusal.empty()) refusal = "The metafile can't be rendered";
        return READ_OK;
    }
    uint32_t size[2] = {}; // width, height
    if ((got = ReadExactly(fd, size, sizeof size, deadline, cancel)) != READ_OK) return got;
    const uint32_t width = size[0], height = size[1];
    if (width == 0 || height == 0 || width > kMaxMetafileRenderSide || height > kMaxMetafileRenderSide)
        return refusal = "The metafile renderer sent a picture of an impossible size", READ_OK;
    if (!picture.Create(width, height, 24) || !picture.CreateAlpha())
        return refusal = picture.LastError(), READ_OK;
    std::vector<uint32_t> row(width);
    for (uint32_t y = 0; y < height; ++y) {
        if ((got = ReadExactly(fd, row.data(), size_t(width) * 4, deadline, cancel)) != READ_OK) return got;
        StoreRow(row.data(), width, picture.RowBits(height - 1 - y), picture.AlphaRow(height - 1 - y));
    }
    uint8_t extra = 0;
    got = ReadExactly(fd, &extra, 1, deadline, cancel);
    if (got == READ_OK) return refusal = "The metafile renderer sent more than the picture", READ_OK;
    return got == READ_EOF ? READ_OK : got;
}

} // namespace

std::string MetafileRendererPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, size_t(n));
        beside.erase(beside.rfind('/') + 1);
        beside += "quiltmere-metafile";
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return QM_METAFILE_RENDERER_BUILD_PATH;
}

void SetMetafileCancelFlag(const std::atomic<bool>* flag) {
    CancelFlagSlot().store(flag);
}

CMetafileRenderer DefaultMetafileRenderer() {
    CMetafileRenderer renderer;
    renderer.m_pCancel = CancelFlagSlot().load();
    return renderer;
}

bool RenderMetafile(const uint8_t* data, size_t size, const CMetafileRenderer& renderer, CRasterImage& image,
                    std::string& error) {
    const auto deadline = CClock::now() + std::chrono::milliseconds(renderer.m_nWallMilliseconds);
    const std::string program =
        renderer.m_strProgram.empty() ? MetafileRendererPath() : renderer.m_strProgram;
    CFd input(MemoryFileWith(data, size));
    int pipeFds[2];
    if (input.Get() < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "Not enough resources to render the metafile";
        return false;
    }
    CFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    CChild child;
    const int spawned =
        Spawn(program, {std::to_string(renderer.m_nMemoryBytes), std::to_string(renderer.m_nCpuSeconds)},
              input.Get(), writeEnd.Get(), child.Pid());
    if (spawned != 0) {
        child.Pid() = -1;
        error = "Can't start the metafile renderer " + program + " (" + std::strerror(spawned) + ")";
        return false;
    }
    // Only the renderer may hold the write end, so its exit shows here as the end of the data.
    writeEnd.Close();
    input.Close();

    CRasterImage picture;
    std::string refusal;
    const EReadResult got = ReadReply(readEnd.Get(), deadline, renderer.m_pCancel, picture, refusal);
    if (got == READ_OK && !refusal.empty()) {
        error = refusal;
        return false;
    }
    // A whole picture counts only when the renderer then ends well; a broken-off reply is best
    // explained by how the renderer ended (a crash, a limit).
    int status = 0;
    const bool ended = (got == READ_OK || got == READ_EOF) && child.Wait(deadline, status);
    const bool clean = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (got == READ_OK && clean) {
        image.TakeFrom(picture);
        return true;
    }
    if (ended && !clean)
        error = StatusText(status);
    else
        error = FailureOf(got == READ_OK ? READ_TIMEOUT : got);
    return false;
}
