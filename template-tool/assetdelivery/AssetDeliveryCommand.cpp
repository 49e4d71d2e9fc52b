// The assetdelivery command: only "assetdelivery validate", which has nothing to check.
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"

bool AssetDeliveryCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() > 2 && !HasHelpOption(args) && args[2] == "validate") return true;
    CallUsage(context);
    return false;
}
