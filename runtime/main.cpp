#include "loghandler.h"
#include "marbeck.h"
#include "stopsignals.h"

#include <QByteArray>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A console whose reader has gone (a pipe into an ended tee) must cost only the console copy of
    // the log, not the process and its final save; set before any thread or message exists.
    std::signal(SIGPIPE, SIG_IGN);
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
