// A second process that reaches a node's segments by key, for tests that cross processes.
//   shm_peer <node> read <area> <offset> <length>         prints the bytes as hex
//   shm_peer <node> write <area> <offset> <hex>
//   shm_peer <node> hold <area> <offset> <hex> <ms>       takes the lock, prints "locked",
//                                                         waits, writes, releases
#include "pelmora.h"

#include <QByteArray>
#include <QSharedMemory>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const unsigned node = static_cast<unsigned>(std::atoi(argv[1]));
    const char *command = argv[2];
    const unsigned area = static_cast<unsigned>(std::atoi(argv[3]));
    const int offset = std::atoi(argv[4]);

    Pelmora view(node);
    view.InitStructTVAMSharedMemory();
    if (view.OpenSharedMemory(view.dataAreas, view.areaCount) != 0)
        return 3;
    TShMPointer &d = view.dataAreas[area];

    if (std::strcmp(command, "read") == 0) {
        QByteArray bytes(std::atoi(argv[5]), '\0');
        if (view.ReadShM(d, offset, bytes.size(), reinterpret_cast<unsigned char *>(bytes.data())) != 0)
            return 4;
        std::printf("%s\n", bytes.toHex().constData());
        return 0;
    }
    const QByteArray bytes = QByteArray::fromHex(argv[5]);
    if (std::strcmp(command, "write") == 0)
        return view.WriteShM(d, offset, bytes.size(), reinterpret_cast<const unsigned char *>(bytes.constData())) == 0 ? 0 : 4;
    if (std::strcmp(command, "hold") == 0 && argc >= 7) {
        if (!d.pShareMemory->lock())
            return 4;
        std::printf("locked\n");
        std::fflush(stdout);
        QThread::msleep(static_cast<unsigned long>(std::atoi(argv[6])));
        std::memcpy(d.pData + offset, bytes.constData(), static_cast<size_t>(bytes.size()));
        d.pShareMemory->unlock();
        return 0;
    }
    return 2;
}
