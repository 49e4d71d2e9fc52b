// Control settings and launch events of the daemon.
#include <gtest/gtest.h>

#include "PlexauxProcessSupport.h"
