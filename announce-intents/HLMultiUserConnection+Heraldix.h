// The extension's forwarding addition to the assistant's multi-user connection.
#pragma once

#include "helpora/HLMultiUserConnection.h"

// Asks for the home user of the speaker the assistant recognised.
void hr_getHomeUserIdOfRecognizedUserWithCompletion(HLMultiUserConnection& connection,
                                                    HLMultiUserConnection::Completion completion);
