#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

// Loads the whole YAML file at `path` into `root`. A YAML error is logged as
// "Could not parse YAML file <path>\nError: <message>" and gives false.
bool LoadYamlFile(const std::string& path, YAML::Node& root);
