#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sched.h>

int main(int argc, char **argv)
{
    // Each case runs in a process of its own: with IPC objects of its own too, no two cases meet by a
    // segment key, whose key files in different temp folders may give one key. Where the user may not
    // (not root), the cases share the system's objects and keep apart by node number alone.
    ::unshare(CLONE_NEWIPC);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
