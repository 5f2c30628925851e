#include "loghandler.h"
#include "marbeck.h"
#include "stopsignals.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(outputMessage);
    StopSignals stopSignals;
    const QByteArray nodes(1, '\x01');
    Marbeck supervisor;
    supervisor.nodeList = nodes;
    qDebug("Quillon star Working");
    supervisor.starWorking();
    const int code = app.exec();
    std::printf("%d", code);
    std::fflush(stdout);
    return code; // the supervisor stops and deletes every node on the way out
}
