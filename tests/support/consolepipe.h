// A pipe for a child's console whose reader the test can take away, as when the `tee` that a
// process writes into has ended. The child gets the write end by path:
// process.setStandardOutputFile(pipe.path()).
#pragma once

#include <QByteArray>
#include <QString>

namespace testing_support {

class ConsolePipe {
public:
    ConsolePipe();
    ~ConsolePipe();
    ConsolePipe(const ConsolePipe &) = delete;
    ConsolePipe &operator=(const ConsolePipe &) = delete;

    bool valid() const { return reader_ >= 0 && writer_ >= 0; }
    // Opening this path opens the pipe's write end anew; the descriptors themselves close on exec.
    QString path() const;
    // Everything the child wrote so far; does not wait.
    QByteArray read();
    // From here on the pipe has no reader: the child's next write fails (or raises SIGPIPE).
    void closeReader();

private:
    int reader_ = -1;
    int writer_ = -1;
    QByteArray text_;
};

} // namespace testing_support
