// other_node <node> <program directory>: runs that one node through the node supervisor, as the
// controller runs node 1, until SIGTERM or SIGINT; then stops it in order. Prints "running" once the
// node runs; exits with 0 after a stop, 1 when the node was not run. A second node beside node 1,
// for tests where two nodes' keys meet.
#include "marbeck.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> stopAsked{false};
void askStop(int) { stopAsked = true; }
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    std::signal(SIGTERM, askStop);
    std::signal(SIGINT, askStop);
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const int node = std::atoi(argv[1]);
    if (node < 1 || node > 255)
        return 2;
    int code = 1;
    {
        Marbeck supervisor(nullptr, QString::fromLocal8Bit(argv[2]));
        supervisor.nodeList = QByteArray(1, static_cast<char>(node));
        if (supervisor.starWorking()) {
            std::printf("running\n");
            std::fflush(stdout);
            // A flag polled, not a handler that touches Qt: the signal may land on any thread.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&app] {
                if (stopAsked)
                    app.quit();
            });
            poll.start(50);
            code = app.exec();
        }
    }
    std::printf("%d\n", code);
    return code;
}
