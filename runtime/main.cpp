#include "loghandler.h"
#include "pelmora.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(outputMessage);
    Pelmora areas(1);
    qDebug("Quillon star Working");
    areas.CreatAllSharedMemory();
    const int code = app.exec();
    std::printf("%d", code);
    std::fflush(stdout);
    return code;
}
