#include "dbsettings.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

DbSettings dbSettingsFromEnvironment()
{
    DbSettings s;
    s.host = qEnvironmentVariable("STATION_DB_HOST");
    bool ok = false;
    const int port = qEnvironmentVariable("STATION_DB_PORT").toInt(&ok);
    s.port = ok && port > 0 && port <= 65535 ? port : 3306;
    // Built at run time: the framework keeps it beyond the plug-in.
    s.user = qEnvironmentVariable("STATION_DB_USER", QString::fromLatin1("root"));
    s.password = qEnvironmentVariable("STATION_DB_PASSWORD");
    return s;
}

namespace {
// A name lookup runs in a thread of the C library, which writes its result here: one that
// outlasts the wait finishes there, into memory of its own, even after the plug-in is unloaded.
struct Lookup {
    QByteArray name;
    addrinfo hints{};
    gaicb request{};
};

// Lookups given up on; each is freed once the C library is done with it.
std::vector<Lookup *> &abandoned()
{
    static auto *lookups = new std::vector<Lookup *>();
    return *lookups;
}

void release(Lookup *lookup)
{
    if (lookup->request.ar_result)
        freeaddrinfo(lookup->request.ar_result);
    delete lookup;
}

void releaseFinished()
{
    auto &lookups = abandoned();
    lookups.erase(std::remove_if(lookups.begin(), lookups.end(),
                                 [](Lookup *l) {
                                     if (gai_error(&l->request) == EAI_INPROGRESS)
                                         return false;
                                     release(l);
                                     return true;
                                 }),
                  lookups.end());
}

bool isNumeric(const QByteArray &host)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}
} // namespace

// The driver would look a name up itself, for as long as the system's resolver settings let it
// (tens of seconds with a name server that does not answer), with the engine's cycle waiting.
QString serverAddress(const QString &host, int waitSeconds, QString *why)
{
    if (host.isEmpty()) {
        *why = QStringLiteral("STATION_DB_HOST is not set");
        return QString();
    }
    const QByteArray name = host.toUtf8();
    if (isNumeric(name))
        return host;
    releaseFinished();
    auto *lookup = new Lookup;
    lookup->name = name;
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.constData();
    lookup->request.ar_request = &lookup->hints;
    const auto notFound = [&](int error) {
        *why = QStringLiteral("host %1 not found: %2").arg(host, QString::fromLocal8Bit(gai_strerror(error)));
        return QString();
    };
    gaicb *requests[] = {&lookup->request};
    if (const int error = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr)) {
        delete lookup;
        return notFound(error);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(waitSeconds);
    while (gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        const timespec timeout{static_cast<std::time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        gai_suspend(requests, 1, &timeout);
    }
    const int error = gai_error(&lookup->request);
    if (error == EAI_INPROGRESS) {
        abandoned().push_back(lookup);
        *why = QStringLiteral("host %1 not found within %2 s").arg(host).arg(waitSeconds);
        return QString();
    }
    char text[INET_ADDRSTRLEN] = {};
    if (error == 0)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(lookup->request.ar_result->ai_addr)->sin_addr, text,
                  sizeof text);
    release(lookup);
    return error == 0 ? QString::fromLatin1(text) : notFound(error);
}
