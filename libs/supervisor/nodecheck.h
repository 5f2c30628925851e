// What keeps a node from running whole, said in terms its user can act on: the folder, the kernel
// setting or the leftover segment to change, and how.
#pragma once

#include <QString>
#include <QStringList>

class Pelmora;

namespace nodecheck {

// The node's lock, beside the segments' key files in the temp folder: a controller holds it for as
// long as it runs the node, and the system lets it go however the process ends.
class NodeLock {
public:
    NodeLock() = default;
    ~NodeLock();
    NodeLock(const NodeLock &) = delete;
    NodeLock &operator=(const NodeLock &) = delete;

    // Empty when taken; otherwise why not.
    QString take(unsigned node);
    void release();

private:
    int fd_ = -1;
};

// Why an attaching user could not reach every segment that the creator view tried to make: one line
// per cause; empty when each one was made, or found left by an earlier run at its full size.
QStringList segmentFaults(const Pelmora &creator);

// Why the system may have refused a thread, for the one named by whose.
QString threadFault(const char *whose);

} // namespace nodecheck
