/*
 * Derives both engine log switches from one option and sets them before logging, so that the
 * message itself comes out.
 */
#include "shell/ApplyDebugOption.h"

#include "phrasio/Log.h"
#include "phrasio/Options.h"

using namespace vesk::phrasio;

bool ApplyDebugOption(const ArgumentVector& args) {
    bool debug = OptionExists(args, "--debug");
    Log::SetLogDebugMessages(debug);
    Log::SetOutputToStdout(debug);
    if (debug) Log::Debug("Activate debug mode");
    return debug;
}
