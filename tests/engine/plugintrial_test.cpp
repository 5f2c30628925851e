// The trial load of plug-in files takes signals as a program just started would: a handled signal
// takes its default action and ends only the trial, an ignored one stays ignored.
#include "pluginfiles.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void setHangup(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, nullptr);
}

void takeHangup(int) {}

} // namespace

// Started under nohup, the station ignores a hangup: a plug-in loaded during one must not be lost.
TEST(PluginTrial, AnIgnoredSignalStaysIgnoredAHandledOneEndsTheTrial)
{
    const std::vector<QString> hangup = {QStringLiteral(HOSTILE_PLUGIN_DIR "/hangup.so")};
    struct Restore {
        struct sigaction saved {};
        Restore() { ::sigaction(SIGHUP, nullptr, &saved); }
        ~Restore() { ::sigaction(SIGHUP, &saved, nullptr); }
    } restore;

    setHangup(SIG_IGN);
    EXPECT_EQ(pluginfiles::trialFaults(hangup), std::vector<QString>{QString()});

    setHangup(takeHangup);
    const std::vector<QString> faults = pluginfiles::trialFaults(hangup);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults[0].contains(QStringLiteral("(signal 1, "))) << faults[0].toStdString();
}
