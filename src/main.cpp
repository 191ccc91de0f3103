// Player entry point.
#include "player/player.h"
#include "platform/requesters/mailbox.h"
#include "platform/x11/startup.h"

int main(int argc, char** argv) {
    tb::platform::SetProgramPath(argc > 0 ? argv[0] : nullptr);
    tb::platform::SetRequesterProgramArguments(&argc, &argv);
    return tb::kernel::StartPlayer(argc, argv, nullptr);
}
