/*
 * Turns yaml-cpp's exceptions, for an unreadable file as well as for bad syntax, into a logged
 * error and false.
 */
#include "metadata/LoadYamlFile.h"

#include "phrasio/Log.h"

bool LoadYamlFile(const std::string& path, YAML::Node& root) {
    try {
        root = YAML::LoadFile(path);
        return true;
    } catch (const YAML::Exception& error) {
        vesk::phrasio::Log::Error("Could not parse YAML file " + path + "\nError: " + error.msg);
        return false;
    }
}
