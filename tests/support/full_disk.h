#pragma once

// A disk with no room left, for tests of what a full disk does. As root (as
// on the build machines) it mounts a tmpfs of 2 MB and fills it; elsewhere
// the kernel's file-size limit refuses the writes of one file the way a full
// disk does. Each test says which one it used.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace korvela::test {

class FullDisk {
public:
    FullDisk()
    {
        if (::geteuid() == 0 && ::mount("tmpfs", root_.path().toUtf8().constData(), "tmpfs", 0, "size=2m") == 0) {
            mounted_ = true;
            fill();
        }
        std::printf("full disk by %s\n", mounted_ ? "a tmpfs of 2 MB" : "the file-size limit (RLIMIT_FSIZE)");
    }
    ~FullDisk()
    {
        release();
        if (mounted_)
            ::umount2(root_.path().toUtf8().constData(), MNT_DETACH);
    }

    QString directory() const { return root_.path(); }

    // From now on nothing fits: the tmpfs is filled to the last byte, or no
    // file may grow beyond `fileLimit` bytes.
    void exhaust(qint64 fileLimit)
    {
        if (mounted_) {
            QFile filler(root_.filePath("filler"));
            filler.open(QIODevice::Append);
            const QByteArray block(4096, '\0');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            return;
        }
        limitFileSize(fileLimit);
    }

    // From now on a write finds room for a part of itself and then none: the
    // tmpfs keeps the 200 KB it has left, or no file may grow beyond
    // `fileLimit` bytes.
    void leaveRoom(qint64 fileLimit)
    {
        if (!mounted_)
            limitFileSize(fileLimit);
    }

    void release()
    {
        if (mounted_)
            QFile::remove(root_.filePath("filler"));
        if (limited_)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        limited_ = false;
    }

private:
    void limitFileSize(qint64 fileLimit)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(fileLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        limited_ = true;
    }

    // Leaves about 200 KB for what a test writes before the disk is full.
    void fill()
    {
        QFile filler(root_.filePath("filler"));
        filler.open(QIODevice::WriteOnly);
        filler.write(QByteArray(2 * 1024 * 1024 - 200 * 1024, '\0'));
        filler.flush();
    }

    QTemporaryDir root_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit saved_{};
};

} // namespace korvela::test
