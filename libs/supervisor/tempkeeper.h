// A running node's files in the temp folder: its segments' key files, the key files of the
// semaphore sets that lock them, its lock file SMNode<n>.lock and its record SMNode<n>.record.
// Agents find the node's areas only through them, yet nothing of the node uses them after its
// start: a cleaner that removes files by age would find them old. They are kept young, and one
// that goes all the same is named once in the log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <sys/types.h>
#include <vector>

class Pelmora;

class TempKeeper {
public:
    // How often the files are looked at, and the age of their oldest time (access, change of
    // content or of the inode: cleaners go by any of them) at which they are given the time of now.
    static constexpr int kLookMs = 30 * 1000;
    static constexpr long long kOldSeconds = 60 * 60;

    // Takes the files as they are when the node runs whole: only those very files are ever touched
    // or named. Looks in the event loop of the thread that makes it, until it is destroyed.
    TempKeeper(unsigned node, const Pelmora &view);
    TempKeeper(const TempKeeper &) = delete;
    TempKeeper &operator=(const TempKeeper &) = delete;

private:
    enum class What { SegmentKey, LockKey, Lock, Record };
    enum class Gone { No, Removed, Replaced };
    struct File {
        QByteArray path;
        What what;
        unsigned s; // the segment of a key file
        dev_t dev;
        ino_t ino;
        Gone gone;
    };

    void keep(const QByteArray &path, What what, unsigned s);
    void look();
    QString goneLine(What what, Gone how, const std::vector<const File *> &files) const;

    unsigned node_;
    // As it was when the files were taken: a cleaner may remove the folder with them.
    QString folder_;
    std::vector<File> files_;
    QTimer timer_;
};
