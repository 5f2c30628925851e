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
    int code = 0;
    {
        const QByteArray nodes(1, '\x01');
        Marbeck supervisor;
        supervisor.nodeList = nodes;
        qDebug("Quillon star Working");
        supervisor.starWorking();
        code = app.exec();
    } // the supervisor stops every node, and each node's final save is written, here
    // Printed last: whoever waits for the code finds the saved files whole and every line before it.
    std::printf("%d", code);
    std::fflush(stdout);
    return code;
}
