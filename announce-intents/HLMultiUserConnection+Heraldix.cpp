/*
 * Hands the caller's completion over to the connection's own lookup, which then answers it
 * directly.
 */
#include "HLMultiUserConnection+Heraldix.h"

void hr_getHomeUserIdOfRecognizedUserWithCompletion(HLMultiUserConnection& connection,
                                                    HLMultiUserConnection::Completion completion) {
    connection.getHomeUserIdOfRecognizedUserWithCompletion(std::move(completion));
}
