#ifndef QVTEST_DISK_H
#define QVTEST_DISK_H

// Disks that fill up, for the tests of what a writer does when the system takes no more bytes.

#include <stdint.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

namespace qvTest
{
    // While it lives, no file of the process grows past `bytes`: a write beyond fails with EFBIG
    // ("File too large"), as one on a full disk fails with ENOSPC (RLIMIT_FSIZE, with SIGXFSZ
    // ignored so the write fails instead of the process ending). Whole process: every thread.
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit(uint64_t bytes);
        ~FileSizeLimit();
        FileSizeLimit(const FileSizeLimit&) = delete;
        FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    private:
        struct rlimit    m_Previous;
        struct sigaction m_PreviousAction;
    };

    // A tmpfs of `bytes` mounted on the folder `dir` (made when missing), in a mount namespace of
    // the calling thread's own: nothing outside sees it, and children started from this thread
    // do. Writes past its size fail with ENOSPC ("No space left on device"). Mounted() is false
    // where the system does not allow it (no CAP_SYS_ADMIN); a test then skips. Unmounted when the
    // object goes; the namespace ends with the process.
    class SmallDisk
    {
    public:
        SmallDisk(const std::string& dir, uint32_t bytes);
        ~SmallDisk();
        SmallDisk(const SmallDisk&) = delete;
        SmallDisk& operator=(const SmallDisk&) = delete;

        bool Mounted() const { return m_Mounted; }
        // Why it is not mounted.
        const std::string& Reason() const { return m_Reason; }
        // Fills what is left of the disk with a file of this name; its size.
        uint64_t Fill(const std::string& name);

    private:
        std::string m_Dir;
        bool        m_Mounted;
        std::string m_Reason;
    };
}

#endif
