#include "loghandler.h"
#include "marbeck.h"
#include "stopsignals.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// A launcher may leave 0, 1 or 2 closed (an old init script, a careless daemon() wrapper). The next
// files opened would take those numbers: the stop pipe, Qt's event descriptors, and whatever the
// loader, a library or a sanitizer writes to stderr would then land there and stop the station.
void fillClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so fd is the lowest free number and the next open takes it.
        if (::open("/dev/null", O_RDWR) < 0)
            ::open("/", O_PATH); // refuses every read and write, and needs no device
    }
}

// The station finds every file below its own directory through names that Qt decodes; a name
// that does not survive that would lead it to another directory, so it is refused instead.
bool programDirectoryNamed()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof exe)
        return true; // nothing to judge by; the framework finds its own way
    QByteArray dir(exe, static_cast<int>(n));
    dir.truncate(dir.lastIndexOf('/'));
    if (QFile::encodeName(QFile::decodeName(dir)) == dir)
        return true;
    qCritical().noquote() << QStringLiteral("program directory \"%1\" not used: its name is not valid UTF-8; rename it")
                                 .arg(QFile::decodeName(dir));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    fillClosedStandardDescriptors();
    // A console whose reader has gone (a pipe into an ended tee) must cost only the console copy of
    // the log, not the process and its final save; set before any thread or message exists.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f) that the console or a saved file reaches: that write
    // fails, and the station runs on.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(outputMessage);
    auto stopSignals = std::make_unique<StopSignals>();
    int code = 1;
    if (programDirectoryNamed()) {
        const QByteArray nodes(1, '\x01');
        Marbeck supervisor;
        supervisor.nodeList = nodes;
        qDebug("Quillon star Working");
        bool whole = false;
        {
            const StopSignals::BlockedInNewThreads mainThreadOnly;
            whole = supervisor.starWorking();
        }
        // A node that cannot run whole has said why; it is taken down without running.
        if (whole)
            code = app.exec();
    } // the supervisor stops every node, and each node's final save is written, here
    // Printed last: whoever waits for the code finds the saved files whole and every line before it.
    // A console that stalls holds up only this: everything is saved by now, so a stop signal takes
    // its default action again and ends the wait.
    stopSignals.reset();
    closeLogConsole();
    writeToConsole(stdout, QByteArray::number(code));
    return code;
}
