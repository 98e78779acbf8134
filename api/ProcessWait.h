#pragma once
// Starting a program of the platform and waiting for it with a bound.
#include <string>
#include <vector>

enum class ProcessOutcome { NotStarted, Exited, StillRunning };

/// Starts argv[0] with the given arguments (no shell, inherited environment and folder) and
/// waits at most `timeoutMs` for it to end. A program still running then is left to run and
/// is reaped once it ends; it never becomes a lasting zombie of ours.
ProcessOutcome StartAndWait(const std::vector<std::string>& argv, int timeoutMs, int* exitStatus = nullptr);
