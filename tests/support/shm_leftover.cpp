// shm_leftover <key> <size>: creates a segment of that key and size and ends without detaching, so
// the segment, its semaphore and their key files stay behind as a controller killed outright
// leaves them.
#include <QSharedMemory>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QSharedMemory segment(QString::fromLatin1(argv[1]));
    if (!segment.create(std::atoi(argv[2]))) {
        std::fprintf(stderr, "%s\n", qPrintable(segment.errorString()));
        return 3;
    }
    // No destructor may run: it would remove the segment as its last user.
    std::_Exit(0);
}
