// The test guest's runner itself: its hard bound, a scenario it does not know,
// and the one line on a machine that cannot run a guest.
#include <gtest/gtest.h>

#include "tests/realstack/guest.h"

namespace {

TEST(RealStackRunner, GuestThatOverrunsItsBoundIsKilledWithItsConsoleKept)
{
    // The guest prints the line checked below after about 6 s of an idle host's
    // emulation; the bound leaves room for a busy one.
    Guest g = Boot("hang", 20);
    EXPECT_EQ(g.runner.exitCode, 1);
    EXPECT_NE(g.runner.err.find("overran its bound of 20 s and was killed"), std::string::npos)
        << g.runner.err;
    EXPECT_NE(g.Read("console.log").find("realstack guest: loading the modules"), std::string::npos);
}

TEST(RealStackRunner, ScenarioThatDoesNotExistFails)
{
    Guest g = Boot("no_such_scenario", 120);
    EXPECT_EQ(g.runner.exitCode, 1);
    EXPECT_EQ(g.runner.err,
              "realstack: tests/realstack/scenarios.sh has no scenario no_such_scenario\n");
}

TEST(RealStackRunner, MachineWithoutQemuFailsWithOneLine)
{
    ProcessResult r = RunProcess(
        {"sh", std::string(KORVEL_SOURCE_DIR) + "/tests/realstack/run-guest.sh", "native_kt72m",
         std::string(KORVEL_BUILD_DIR) + "/realstack/out/no-qemu"},
        {{"KORVEL_QEMU", "/nonexistent/qemu-system-x86_64"}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "realstack: cannot run a guest: no /nonexistent/qemu-system-x86_64 "
              "(scripts/bootstrap-realstack.sh installs qemu-system-x86)\n");
}

}  // namespace
