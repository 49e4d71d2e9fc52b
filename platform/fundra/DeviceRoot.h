// The device root: every absolute path of the platform lives below one directory, so that a
// test, a developer and CI each run the programs on a private root.
#pragma once

#include <string>
#include <string_view>

// The device root: the environment variable NERITH_ROOT, or "$HOME/.nerith" when it is unset or
// empty (the account's home directory from the user database without HOME). Read on every call, without a trailing slash.
std::string FKDeviceRoot();

// Maps an absolute platform path ("/Library/Preferences/x.plist", "/tmp/x") to the same path
// below the device root. A relative path is taken as relative to the root. "." and ".."
// components are resolved lexically and never climb above the root.
std::string FKDevicePath(std::string_view platformPath);
