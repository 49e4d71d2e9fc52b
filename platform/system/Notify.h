// System notifications: named events posted and observed across processes, each name with a
// 64-bit state that outlives the process that set it. Names are non-empty texts of at most 512
// bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "system/Dispatch.h"

inline constexpr uint32_t NOTIFY_STATUS_OK = 0;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_NAME = 1;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_TOKEN = 2;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_PORT = 3;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_FILE = 4;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_SIGNAL = 5;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_REQUEST = 6;
inline constexpr uint32_t NOTIFY_STATUS_NOT_AUTHORIZED = 7;
inline constexpr uint32_t NOTIFY_STATUS_FAILED = 1000000;

using notify_handler_t = std::function<void(int token)>;

// Delivers the notification to every registration of the name, in every process.
uint32_t notify_post(const char* name);
// Registers for deliveries of `name`: each runs `handler` with the token on `queue`. Deliveries
// that arrive close together may be merged into one call.
uint32_t notify_register_dispatch(const char* name, int* outToken, dispatch_queue_t queue,
                                  notify_handler_t handler);
// Registers a token to poll with notify_check and to get and set the name's state.
uint32_t notify_register_check(const char* name, int* outToken);
// *check = 1 when the name was posted since the last check (the first check answers 1).
uint32_t notify_check(int token, int* check);
// The name's state (0 when never set).
uint32_t notify_get_state(int token, uint64_t* state);
uint32_t notify_set_state(int token, uint64_t state);
uint32_t notify_cancel(int token);
bool notify_is_valid_token(int token);
