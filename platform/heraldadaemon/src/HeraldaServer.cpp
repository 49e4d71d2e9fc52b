/*
 * Writes a log line for each server constructed, through one shared handle.
 */
#include "heraldadaemon/HeraldaServer.h"

#include "system/Log.h"

HeraldaServer::HeraldaServer() {
    static const os_log_t log = os_log_create("com.korvane.heraldadaemon", "server");
    os_log(log, "HeraldaServer initialised");
}
