// Collects the process's log messages while alive, so tests can check the exact texts.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <vector>

struct LoggedMessage {
    QtMsgType type;
    QString text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LoggedMessage> messages() const;
    // Messages whose text contains the fragment.
    int count(const QString &fragment) const;
    QStringList texts() const;
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &);
    QtMessageHandler previous_;
};
