/*
 * Makes writes fail on demand, either by lowering the process's file size limit or by mounting a
 * small tmpfs in a namespace private to the calling thread. Each constructor changes system state
 * and its destructor undoes it, so a SmallDisk should be destroyed on the thread that made it.
 * Check Mounted() before Fill, which writes until the system refuses.
 */
#include <qvtest/disk.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvTest
{
    FileSizeLimit::FileSizeLimit(uint64_t bytes)
    {
        struct sigaction ignore;
        memset(&ignore, 0, sizeof(ignore));
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_PreviousAction);
        getrlimit(RLIMIT_FSIZE, &m_Previous);
        struct rlimit limit = m_Previous;
        // Only the soft limit drops; the hard limit stays, so the destructor can raise it again
        // without privileges.
        limit.rlim_cur = (rlim_t)bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    FileSizeLimit::~FileSizeLimit()
    {
        // Limit first, then signal: the reverse order would leave a moment when an oversized write
        // could end the process.
        setrlimit(RLIMIT_FSIZE, &m_Previous);
        sigaction(SIGXFSZ, &m_PreviousAction, 0);
    }

    SmallDisk::SmallDisk(const std::string& dir, uint32_t bytes) : m_Dir(dir), m_Mounted(false)
    {
        mkdir(dir.c_str(), 0755);
        std::string options = "size=" + std::to_string(bytes);
        // Private first: a mount made in a namespace whose root is shared would show outside too.
        if (unshare(CLONE_NEWNS) != 0)
            m_Reason = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        else if (mount("none", "/", 0, MS_REC | MS_PRIVATE, 0) != 0)
            m_Reason = std::string("making / private: ") + strerror(errno);
        else if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            m_Reason = std::string("mount -t tmpfs: ") + strerror(errno);
        else
            m_Mounted = true;
    }

    SmallDisk::~SmallDisk()
    {
        // MNT_DETACH detaches the mount even while files on it are still open.
        if (m_Mounted)
            umount2(m_Dir.c_str(), MNT_DETACH);
    }

    uint64_t SmallDisk::Fill(const std::string& name)
    {
        std::string path = m_Dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return 0;
        char block[512] = {0};
        // Block by block, then byte by byte: tmpfs takes the last bytes of a page it has begun.
        for (size_t chunk : {sizeof(block), (size_t)1})
        {
            while (write(fd, block, chunk) == (ssize_t)chunk)
            {
            }
        }
        struct stat st;
        // Asking the file counts partial writes too, and whatever it held before O_APPEND added to
        // it.
        uint64_t size = fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
        close(fd);
        return size;
    }
}
