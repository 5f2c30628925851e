// Programs of the build that tests start (the controller, remoteread, shm_peer). A cross build's
// tests run under the build's emulator, and so do the programs they start.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

// Sets the process's program and arguments so that start() runs this program of the build.
void setProgram(QProcess &process, const QString &program, const QStringList &arguments = {});
// Starts this program of the build.
void startProgram(QProcess &process, const QString &program, const QStringList &arguments = {});
// Whether the build's programs run under an emulator, which keeps a signal's delivery to itself.
bool emulated();
// The words that start a program of the build before its own: the emulator's, if any.
QStringList emulatorWords();

} // namespace testing_support
