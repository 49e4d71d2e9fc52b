// Start-up of the network-extension framework inside a hosting process.
#pragma once

// Registers the framework's value types with the process; later calls do nothing.
void PXInitBFTypes();
