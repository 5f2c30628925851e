/*
 * Builds the command line for a program that tests start, with the words of the null-terminated
 * kTestEmulator list in front when there are any.
 */
#include "childprogram.h"

#include "testemulator.h"

namespace testing_support {

void setProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    QStringList command;
    for (const char *const *word = kTestEmulator; *word; ++word)
        command << QString::fromLocal8Bit(*word);
    command << program << arguments;
    // The first word becomes the program: the emulator if there is one, otherwise the program
    // itself.
    process.setProgram(command.takeFirst());
    process.setArguments(command);
}

void startProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    setProgram(process, program, arguments);
    process.start();
}

bool emulated() { return kTestEmulator[0] != nullptr; }

QStringList emulatorWords()
{
    QProcess probe;
    setProgram(probe, QStringLiteral("program"));
    // Removing the placeholder leaves just the emulator's words, or an empty list without one.
    QStringList words = probe.arguments();
    words.prepend(probe.program());
    words.removeLast();
    return words;
}

} // namespace testing_support
