// Standard error, written by a thread of its own: a reader that falls behind (or a full
// pipe) must never hold up an answer.
#pragma once

#include <chrono>
#include <string>

// Queues one line; the line end is added.
void Log(std::string Line);

// Waits up to Limit for the queued lines to be written.
void FlushLog(std::chrono::milliseconds Limit);
