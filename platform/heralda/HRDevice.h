// What the announcement framework knows about this device, from "/etc/heralda/device.json" below
// the device root ({"audioAccessory": true}); a missing file or member answers false.
#pragma once

class HRDevice {
  public:
    static bool isAudioAccessory();
};
