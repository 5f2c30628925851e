#include "pelmora.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Pelmora areas(1);
    areas.CreatAllSharedMemory();
    return app.exec();
}
