// The device's cloud settings: "/etc/cirrak.conf" below the device root, one "key = value" per
// line, "#" starts a comment.
//
//   cloud_file = /srv/cloud/cloud.db   # the shared cloud file; a relative path lies below the
//                                      # root; default <root>/var/db/cirrak/cloud.db
//   account = alice                    # the signed-in account; none when missing or empty
//   device = living-room               # this device's name; default "device"
//   push_environment = production      # or "sandbox"; default "production"
//
// The device name becomes one path component of the push spool, so it may hold only letters,
// digits, ".", "_" and "-", must not start with "." and has at most 64 bytes; an invalid name
// makes the configuration invalid (no device, no pushes).
#pragma once

#include <string>

struct CRDeviceConfiguration {
    std::string cloudFile;
    std::string account;
    std::string device;
    std::string pushEnvironment;
    bool deviceNameValid = true;

    // The configuration of the current device root (NERITH_ROOT); defaults where the file is
    // missing or a key is absent.
    static CRDeviceConfiguration load();
    // The file's path below the device root.
    static std::string path();
    // Parses the file's text (outside input: bounded, never fails).
    static CRDeviceConfiguration parse(const std::string& text);

    friend bool operator==(const CRDeviceConfiguration&, const CRDeviceConfiguration&) = default;
};

// Whether a name may serve as one path component (see above).
bool CRIsValidPathComponent(const std::string& name);
