/*
 * Swaps in a Qt message handler that stores messages in a list shared by the whole process, and
 * puts the previous handler back on destruction. The handler may run on any thread, so a mutex
 * guards the list.
 */
#include "logcapture.h"

namespace {
std::mutex gMutex;
std::vector<LoggedMessage> gMessages;
} // namespace

LogCapture::LogCapture()
{
    // Drops what an earlier capture left, since the list outlives each object.
    clear();
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gMessages.push_back({type, text});
}

std::vector<LoggedMessage> LogCapture::messages() const
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gMessages;
}

int LogCapture::count(const QString &fragment) const
{
    int n = 0;
    for (const LoggedMessage &m : messages())
        n += m.text.contains(fragment) ? 1 : 0;
    return n;
}

QStringList LogCapture::texts() const
{
    QStringList out;
    for (const LoggedMessage &m : messages())
        out << m.text;
    return out;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gMessages.clear();
}
