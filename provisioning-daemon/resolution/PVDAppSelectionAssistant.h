// Per-user service app lists for the request interface. A narrow interface until the request
// interface is built; it holds nothing yet.
#pragma once

class PVDAppSelectionAssistant {};
