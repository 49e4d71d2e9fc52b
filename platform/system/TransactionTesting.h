// Testing face of the keep-alive transactions: the set of open transactions and the exit that
// exit-when-clean performs.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Names of the open transactions, sorted, one entry per open transaction.
std::vector<std::string> TransactionTestingOpenNames();
// Replaces the process exit that os_transaction_exit_when_clean performs (argument: the exit
// status); an empty function restores it. Also clears a pending exit-when-clean request.
void TransactionTestingSetExitHandler(std::function<void(int)> handler);
// True while an exit-when-clean request waits for the last transaction.
bool TransactionTestingExitPending();
