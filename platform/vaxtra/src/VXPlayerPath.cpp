/*
 * Builds the playback daemon's path for a route, taking an empty route as the local origin, and
 * joins a path's parts into text.
 */
#include "vaxtra/VXPlayerPath.h"

const char* const kVXLocalOrigin = "local";
const char* const kVXPlavoraClient = "com.korvane.plavorad";
const char* const kVXPlavoraPlayerName = "PLVPlayer";

VXPlayerPath VXPlayerPath::pathForRoute(const std::string& route) {
    return VXPlayerPath(route.empty() ? kVXLocalOrigin : route, kVXPlavoraClient,
                        kVXPlavoraPlayerName);
}

std::string VXPlayerPath::description() const {
    return origin_ + "/" + client_ + "/" + player_;
}
