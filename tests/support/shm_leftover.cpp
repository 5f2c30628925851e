// shm_leftover <key> <size>: creates a segment of that key and size and ends without detaching, so
// the segment, its semaphore and their key files stay behind as a controller killed outright
// leaves them.
// shm_leftover <key> lock: creates only the semaphore set that locks the segment of that key.
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (std::strcmp(argv[2], "lock") == 0) {
        // The same key file and set as the segment's own lock.
        QSystemSemaphore lock(QString::fromLatin1(argv[1]), 1, QSystemSemaphore::Create);
        if (lock.error() != QSystemSemaphore::NoError) {
            std::fprintf(stderr, "%s\n", qPrintable(lock.errorString()));
            return 3;
        }
        std::_Exit(0);
    }
    QSharedMemory segment(QString::fromLatin1(argv[1]));
    if (!segment.create(std::atoi(argv[2]))) {
        std::fprintf(stderr, "%s\n", qPrintable(segment.errorString()));
        return 3;
    }
    // No destructor may run: it would remove the segment as its last user.
    std::_Exit(0);
}
