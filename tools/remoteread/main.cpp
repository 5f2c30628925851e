// remoteread <node> [--port <port>]: the remote-read agent of one node of this machine.
#include "remotereadagent.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <csignal>
#include <cstdio>

namespace {

// Prints the error and the help text to stderr and gives back the exit status, so that main can
// end with one return.
int usage(const QCommandLineParser &parser, const QString &error)
{
    std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Its log goes to a console that may close under it; a write there must not end the agent.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the remote read blocks of a node: reads the station each request names and puts the "
        "answer in the node's ChannelReplies."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("node"), QStringLiteral("Node number, 1 to 255."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Read every station on this UDP port instead of the "
                                                       "port the request names (65002)."),
                                        QStringLiteral("port"));
    parser.addOption(portOption);
    // Unlike process(), parse() neither prints nor exits on a bad option, which lets the error
    // take the same way out as the checks below.
    if (!parser.parse(app.arguments()))
        return usage(parser, parser.errorText());
    // Comes before the node check, as a plain --help names no node; showHelp() ends the process.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    RemoteReadAgent::Options options;
    bool ok = false;
    const QStringList positional = parser.positionalArguments();
    // With no argument or several, ok keeps its false; "12a" or "-1" makes toUInt clear it.
    const unsigned node = positional.size() == 1 ? positional[0].toUInt(&ok) : 0;
    if (!ok || node < 1 || node > 255)
        return usage(parser, QStringLiteral("One node number from 1 to 255 is needed."));
    options.node = node;
    if (parser.isSet(portOption)) {
        // Port 0 is refused because Options takes 0 as "use the request's port"; the upper bound
        // keeps the cast to 16 bits lossless.
        const unsigned port = parser.value(portOption).toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return usage(parser, QStringLiteral("The port is a number from 1 to 65535."));
        options.port = static_cast<std::uint16_t>(port);
    }

    RemoteReadAgent agent(options);
    // Polls once right away; later polls and the replies need the event loop below.
    agent.start();
    return app.exec();
}
